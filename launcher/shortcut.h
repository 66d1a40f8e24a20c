#pragma once
// What a shortcut (.lnk) dropped onto the launcher leads to, read through the shell.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace qk {

/// A shortcut's target and the arguments it gives that target.
struct ShortcutTarget {
    std::wstring path;
    std::vector<std::wstring> arguments;
};

/// Reads the shortcut file at `path` (IShellLinkW through IPersistFile), without searching
/// for a target that has moved. A failure comes back as the shell's HRESULT.
[[nodiscard]] Result<ShortcutTarget, HRESULT> readShortcut(const std::wstring& path);

}  // namespace qk

#pragma once
// Names an unpacked archive must never create: Windows device names, which open the device instead of a
// file, and the names of the program's own files in the mods root, which a mod folder would take the place
// of.
#include <array>
#include <string_view>

#include "platform/narrow_text.h"

namespace qk {

/// The program's own files in the mods root, compared case-insensitively. A name ending in '*' stands for
/// every name that begins with the text before it: the settings file's temporary and kept copies and the log
/// and its fallback files all live under these two families.
inline constexpr std::array<std::string_view, 3> kOwnFileNames = {"settings.json", "settings.json.*",
                                                                  "quendakit.*"};

/// True when `component` (one path component) opens a Windows device: CON, PRN, AUX, NUL, COM0-COM9,
/// LPT0-LPT9, CONIN$, CONOUT$, in any letter case, also with an extension or trailing dots and spaces.
[[nodiscard]] bool isDeviceName(PathView component) noexcept;

/// True when a folder named `name` directly in the mods root would take the place of one of kOwnFileNames.
/// Windows drops trailing dots and spaces, so "settings.json. " counts too.
[[nodiscard]] bool isOwnFileName(PathView name) noexcept;

}  // namespace qk

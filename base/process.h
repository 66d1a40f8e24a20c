#pragma once
// What QuendaKit asks of its host process: its executable's name and its window.
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

/// The file-name component of an executable path (after the last '\' or '/'),
/// with ASCII letters lower-cased.
std::string processNameFromPath(std::string_view path);

/// True when the lower-cased executable name marks the host game.
bool isHostGame(std::string_view lowerCasedName);

#ifdef _WIN32
/// processNameFromPath applied to this process's executable.
std::string currentProcessName();

/// The first visible top-level window of this process, in Z order, or nullptr.
HWND findProcessWindow() noexcept;
#endif

}  // namespace qk

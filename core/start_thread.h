#pragma once
#include <windows.h>

namespace qk {

/// The start thread: waits for the game's window, builds the Core, then polls
/// the running flag. The parameter (the module handle) is not used.
DWORD WINAPI startThread(LPVOID module) noexcept;

}  // namespace qk

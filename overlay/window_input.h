#pragma once
// The game window's input while the overlay's procedure is in it: the toggle keys, the UI library's feed and
// the filter that keeps clicks on the window from the game.
#include <windows.h>

namespace qk {

/// The procedure the overlay puts into the game window. Never throws.
LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace qk

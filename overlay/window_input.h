#pragma once
// The game window's input while the overlay's procedure is in it: the toggle keys, the input queued for the
// UI library's next frame and the filter that keeps clicks on the window from the game. Nothing here touches
// the UI library itself: the game may render on another thread.
#include <windows.h>

namespace qk {

/// The procedure the overlay puts into the game window. Never throws.
LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace qk

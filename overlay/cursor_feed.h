#pragma once
// Where the UI library's Win32 backend learns the cursor position each frame.
//
// The backend asks the system (GetCursorPos) on every frame. Under Wine that is a round trip to the window
// server and often to the X server as well, which measured over a millisecond a frame and cost a fifth of the
// game's frame rate while the window was hidden. So the backend's call comes here instead: a hidden window
// asks for nothing (its frame is empty), and while the pointer is tracked inside the game window the position
// of the last mouse message answers, as the backend's own later releases do. Anything else asks the system.
#include <windows.h>

namespace qk {

/// Called by the window procedure detour with every message, before anything else looks at it.
void feedCursorMessage(HWND window, UINT message, LPARAM lParam, bool overlayVisible) noexcept;

/// Called by the render thread before the backends' new-frame calls: whether this frame draws the window.
/// The backend's GetCursorPos (qkBackendGetCursorPos) then gets the screen position, or FALSE when the
/// frame needs none.
void beginCursorFrame(bool overlayVisible) noexcept;

}  // namespace qk

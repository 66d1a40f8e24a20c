#pragma once
// Where the UI library's Win32 backend learns the cursor position each frame.
//
// The backend asks the system (GetCursorPos) on every frame. Under Wine that is a round trip to the window
// server and often to the X server as well, which measured over a millisecond a frame and cost a fifth of the
// game's frame rate while the window was hidden. So the backend's call comes here instead: a hidden window
// asks for nothing (its frame is empty), and while the input queue knows where the pointer is (a move since
// it entered the window) the queue's position replaces the backend's anyway. Anything else asks the system.
#include <windows.h>

namespace qk {

/// Render thread only: the backend asks from the frame that the render thread runs.
class CursorFeed {
public:
    /// Called before the backend's new-frame call: whether this frame draws the window, and whether the
    /// input queue will place the pointer itself.
    void beginFrame(bool overlayVisible, bool pointerPlaced) noexcept;
    /// The backend's GetCursorPos (qkBackendGetCursorPos): the screen position, or FALSE when the frame needs
    /// none from the system.
    BOOL cursorPos(LPPOINT point) const noexcept;

private:
    bool frameVisible_ = false;
    bool pointerPlaced_ = false;
};

}  // namespace qk

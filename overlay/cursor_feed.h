#pragma once
// Where the UI library's Win32 backend learns the cursor position each frame.
//
// The backend asks the system (GetCursorPos) on every frame. Under Wine that is a round trip to the window
// server and often to the X server as well, which measured over a millisecond a frame and cost a fifth of the
// game's frame rate while the window was hidden. So the backend's call comes here instead: a hidden window
// asks for nothing (its frame is empty), and while the pointer is tracked inside the game window the position
// of the last mouse message answers, as the backend's own later releases do. Anything else asks the system.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace qk {

class CursorFeed {
public:
    /// Called by the window procedure detour with every message, before anything else looks at it.
    void feedMessage(HWND window, UINT message, LPARAM lParam, bool overlayVisible) noexcept;
    /// Called by the render thread before the backends' new-frame calls: whether this frame draws the window.
    void beginFrame(bool overlayVisible) noexcept { frameVisible_ = overlayVisible; }
    /// The backend's GetCursorPos (qkBackendGetCursorPos): the screen position, or FALSE when the frame needs
    /// none.
    BOOL cursorPos(LPPOINT point) const noexcept;

private:
    // Written by the game's message thread only.
    // True from a WM_MOUSEMOVE seen while the window was visible, with a leave notice requested, until the
    // notice (WM_MOUSELEAVE) or a move while hidden, whose position the feed does not keep.
    std::atomic<bool> pointerTracked_{false};
    // The screen position of that last move, x in the low half.
    std::atomic<std::uint64_t> trackedPosition_{0};
    // Written and read by the render thread only.
    bool frameVisible_ = false;
};

}  // namespace qk

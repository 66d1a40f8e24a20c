#include "overlay/cursor_feed.h"

#include "overlay/overlay_state.h"

namespace qk {

// Out of line: the render hooks' call is what links this file, and with it the backend's hook below.
void CursorFeed::beginFrame(bool overlayVisible, bool pointerPlaced) noexcept {
    frameVisible_ = overlayVisible;
    pointerPlaced_ = pointerPlaced;
}

BOOL CursorFeed::cursorPos(LPPOINT point) const noexcept {
    if (!frameVisible_ || pointerPlaced_) return FALSE;
    return GetCursorPos(point);
}

}  // namespace qk

// Not declared through win32_backend_cursor.h here: its macro would turn the GetCursorPos above into a call
// to itself.
BOOL qkBackendGetCursorPos(LPPOINT point) noexcept {
    return qk::overlayState.cursor.cursorPos(point);
}

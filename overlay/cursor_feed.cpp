#include "overlay/cursor_feed.h"

#include <windowsx.h>

#include "overlay/overlay_state.h"

namespace qk {
namespace {

std::uint64_t pack(POINT point) noexcept {
    const auto y = static_cast<std::uint64_t>(static_cast<std::uint32_t>(point.y));
    return static_cast<std::uint32_t>(point.x) | (y << 32);
}

POINT unpack(std::uint64_t packed) noexcept {
    return POINT{static_cast<LONG>(static_cast<std::int32_t>(packed & 0xffffffffu)),
                 static_cast<LONG>(static_cast<std::int32_t>(packed >> 32))};
}

}  // namespace

void CursorFeed::feedMessage(HWND window, UINT message, LPARAM lParam, bool overlayVisible) noexcept {
    if (message == WM_MOUSELEAVE) {
        pointerTracked_.store(false, std::memory_order_release);
        return;
    }
    if (message != WM_MOUSEMOVE) return;
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // A move while hidden is not kept: the backend asks nothing then, and the position would be stale later.
    if (!overlayVisible || !ClientToScreen(window, &point)) {
        pointerTracked_.store(false, std::memory_order_release);
        return;
    }
    trackedPosition_.store(pack(point), std::memory_order_relaxed);
    if (!pointerTracked_.load(std::memory_order_relaxed)) {
        // Our own request, not the backend's: the backend asks only for messages it sees, and it sees none
        // while the window is hidden, so its request may have lapsed. Without a leave notice the kept
        // position would outlive the pointer's stay.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
        if (!TrackMouseEvent(&track)) return;
    }
    pointerTracked_.store(true, std::memory_order_release);
}

BOOL CursorFeed::cursorPos(LPPOINT point) const noexcept {
    if (!frameVisible_) return FALSE;
    if (pointerTracked_.load(std::memory_order_acquire)) {
        *point = unpack(trackedPosition_.load(std::memory_order_relaxed));
        return TRUE;
    }
    return GetCursorPos(point);
}

}  // namespace qk

// Not declared through win32_backend_cursor.h here: its macro would turn the GetCursorPos above into a call
// to itself.
BOOL qkBackendGetCursorPos(LPPOINT point) noexcept {
    return qk::overlayState.cursor.cursorPos(point);
}

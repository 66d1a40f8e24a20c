#include "overlay/window_input.h"

#include <windowsx.h>

#include "overlay/overlay_state.h"

namespace qk {
namespace {

// The one process-wide record, under a short name.
OverlayState& state = overlayState;

// Mouse buttons held down as this thread saw them go to the UI, a bit per button; the window's thread only.
// The mouse capture follows them, since only the window's own thread can take and release it.
unsigned buttonsHeld = 0;
// Whether a leave notice is requested for the pointer's stay in the window; the window's thread only.
bool leaveRequested = false;

bool isSwallowedMouseMessage(UINT message) noexcept {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

/// Whether a key message is the list's while the window is shown: its keys (the arrows, Space, Home, End and
/// Ctrl+F) go down to the UI only, and while the filter box takes text every key and character does. Key
/// releases always reach the game: one pressed before the window was shown must come up there.
bool isSwallowedKeyMessage(UINT message, WPARAM wParam) noexcept {
    if (message == WM_CHAR) return state.uiWantsText.load() || wParam == L' ';
    if (message != WM_KEYDOWN) return false;
    if (state.uiWantsText.load()) return true;
    switch (wParam) {
        case VK_UP:
        case VK_DOWN:
        case VK_SPACE:
        case VK_HOME:
        case VK_END:
            return true;
        case 'F':
            return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        default:
            return false;
    }
}

/// The button a mouse message presses (down) or lets go; -1 for any other message.
int buttonOf(UINT message, WPARAM wParam, bool& down) noexcept {
    down = true;
    switch (message) {
        case WM_LBUTTONUP:
            down = false;
            [[fallthrough]];
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return 0;
        case WM_RBUTTONUP:
            down = false;
            [[fallthrough]];
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            return 1;
        case WM_MBUTTONUP:
            down = false;
            [[fallthrough]];
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            return 2;
        case WM_XBUTTONUP:
            down = false;
            [[fallthrough]];
        case WM_XBUTTONDOWN:
        case WM_XBUTTONDBLCLK:
            return GET_XBUTTON_WPARAM(wParam) == XBUTTON1 ? 3 : 4;
        default:
            return -1;
    }
}

/// Which of a modifier's two keys are down; read here, since the keyboard state is the window thread's own.
std::uint8_t sidesDown(int left, int right) noexcept {
    return static_cast<std::uint8_t>(((GetKeyState(left) & 0x8000) != 0 ? kLeftSideDown : 0) |
                                     ((GetKeyState(right) & 0x8000) != 0 ? kRightSideDown : 0));
}

UiInputEvent keyEvent(WPARAM key, bool down) noexcept {
    UiInputEvent event{UiInputKind::Key, down, 0, static_cast<std::uint16_t>(key)};
    if (key == VK_CONTROL) event.sides = sidesDown(VK_LCONTROL, VK_RCONTROL);
    if (key == VK_SHIFT) event.sides = sidesDown(VK_LSHIFT, VK_RSHIFT);
    if (key == VK_MENU) event.sides = sidesDown(VK_LMENU, VK_RMENU);
    return event;
}

/// Asks for a leave notice once per stay of the pointer in the window: without one, the position the UI
/// keeps would outlive the pointer's stay.
void requestLeaveNotice(HWND window) noexcept {
    if (leaveRequested) return;
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
    leaveRequested = TrackMouseEvent(&track) != FALSE;
}

/// Queues what the UI library takes from a message, as its Win32 backend's handler would have given it, and
/// takes or releases the mouse capture for a press or release.
void queueForUi(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    UiInputQueue& queue = state.uiInput;
    bool down = false;
    if (const int button = buttonOf(message, wParam, down); button >= 0) {
        // The capture keeps the moves coming while a drag leaves the window.
        if (down && buttonsHeld == 0 && GetCapture() == nullptr) SetCapture(window);
        buttonsHeld = down ? buttonsHeld | (1u << button) : buttonsHeld & ~(1u << button);
        if (!down && buttonsHeld == 0 && GetCapture() == window) ReleaseCapture();
        queue.push({UiInputKind::Button, down, 0, static_cast<std::uint16_t>(button)});
        return;
    }
    switch (message) {
        case WM_MOUSEMOVE:
            requestLeaveNotice(window);
            queue.push({UiInputKind::PointerMove, false, 0, 0, static_cast<float>(GET_X_LPARAM(lParam)),
                        static_cast<float>(GET_Y_LPARAM(lParam))});
            return;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            queue.push({UiInputKind::Wheel, false, 0, static_cast<std::uint16_t>(message == WM_MOUSEHWHEEL),
                        static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA});
            return;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (wParam < 256) queue.push(keyEvent(wParam, message == WM_KEYDOWN || message == WM_SYSKEYDOWN));
            return;
        case WM_CHAR:
            if (wParam > 0 && wParam < 0x10000)
                queue.push({UiInputKind::Character, false, 0, static_cast<std::uint16_t>(wParam)});
            return;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            queue.push({UiInputKind::Focus, message == WM_SETFOCUS});
            return;
        default:
            return;
    }
}

/// Hides the window. A mouse button the UI saw go down comes up for the game from now on, so the UI would
/// hold it down until the next press, and that press would be lost: the UI is told to let go of everything,
/// and the mouse capture taken at the press is released.
void hideWindow(HWND window) noexcept {
    state.visible.store(false);
    state.uiInput.push({UiInputKind::ReleaseAll});
    if (buttonsHeld == 0) return;
    buttonsHeld = 0;
    if (GetCapture() == window) ReleaseCapture();
}

}  // namespace

LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message == WM_MOUSELEAVE) {
        leaveRequested = false;
        if (state.visible.load()) state.uiInput.push({UiInputKind::PointerLeave});
    } else if (message == WM_MOUSEMOVE && !state.visible.load()) {
        // The backend asks nothing while the window is hidden, and the position would be stale later.
        leaveRequested = false;
    }
    if (message == WM_KEYDOWN) {
        // The auto-repeat bit is ignored on purpose: a held Insert keeps toggling, as players expect of it.
        if (wParam == VK_INSERT) {
            if (state.visible.load()) {
                hideWindow(window);
            } else {
                state.visible.store(true);
            }
            return 0;
        }
        if (wParam == VK_ESCAPE && state.visible.load()) {
            // A typed filter goes first; the UI empties it.
            if (state.uiFilterSet.load() && state.uiReady.load()) {
                queueForUi(window, message, wParam, lParam);
                return 0;
            }
            hideWindow(window);
            return 0;
        }
    }
    if (state.visible.load() && state.uiReady.load()) {
        queueForUi(window, message, wParam, lParam);
        // The UI's wish as of its last frame, as the UI library's backend would have read it here.
        if (state.uiWantsMouse.load() && isSwallowedMouseMessage(message)) return 1;
        if (isSwallowedKeyMessage(message, wParam)) return 0;
    }
    return state.windowProc.callSaved(window, message, wParam, lParam);
}

}  // namespace qk

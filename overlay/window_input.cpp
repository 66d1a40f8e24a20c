#include "overlay/window_input.h"

#include <imgui.h>
#include <imgui_impl_win32.h>

#include "overlay/overlay_state.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam);

namespace qk {
namespace {

// The one process-wide record, under a short name.
OverlayState& state = overlayState;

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

/// Hides the window from the message thread. A mouse button the UI saw go down comes up for the game from now
/// on, so the UI would hold it down until the next press, and that press would be lost; it is released here,
/// where the UI is fed, together with the mouse capture the UI's backend took at the press.
void hideWindow(HWND window) noexcept {
    state.visible.store(false);
    if (!state.uiReady.load()) return;
    CallInFlight call;
    // Checked again once counted: the teardown clears it before it waits for the calls under way.
    if (!state.uiReady.load() || !ImGui::IsAnyMouseDown()) return;
    for (bool& down : ImGui::GetIO().MouseDown) down = false;
    if (GetCapture() == window) ReleaseCapture();
}

}  // namespace

LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    state.cursor.feedMessage(window, message, lParam, state.visible.load());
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
            hideWindow(window);
            return 0;
        }
    }
    if (state.visible.load() && state.uiReady.load()) {
        CallInFlight call;
        // Checked again once counted: the teardown clears it before it waits for the calls under way.
        if (state.uiReady.load()) {
            ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam);
            if (ImGui::GetIO().WantCaptureMouse && isSwallowedMouseMessage(message)) return 1;
        }
    }
    return state.windowProc.callSaved(window, message, wParam, lParam);
}

}  // namespace qk

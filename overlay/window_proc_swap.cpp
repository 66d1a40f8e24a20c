#include "overlay/window_proc_swap.h"

namespace qk {

LONG_PTR WindowProcSwap::current(HWND window) const noexcept {
    // The call must match the window's kind: asked across kinds, the system hands out a converting stand-in
    // in place of the procedure itself, and ours would not be recognised.
    return unicode_.load() ? GetWindowLongPtrW(window, GWLP_WNDPROC)
                           : GetWindowLongPtrA(window, GWLP_WNDPROC);
}

void WindowProcSwap::install(HWND window) noexcept {
    if (window == nullptr) return;
    if (window_ != nullptr && window_ != window) restore();
    unicode_.store(IsWindowUnicode(window) != FALSE);
    const LONG_PTR previous = current(window);
    window_ = window;
    if (previous == reinterpret_cast<LONG_PTR>(ours_)) return;
    // Stored before the swap: the window's thread may deliver a message to ours the moment it is in.
    saved_.store(reinterpret_cast<WNDPROC>(previous));
    const LONG_PTR ours = reinterpret_cast<LONG_PTR>(ours_);
    const LONG_PTR replaced = unicode_.load() ? SetWindowLongPtrW(window, GWLP_WNDPROC, ours)
                                              : SetWindowLongPtrA(window, GWLP_WNDPROC, ours);
    if (replaced != 0 && replaced != ours) saved_.store(reinterpret_cast<WNDPROC>(replaced));
}

void WindowProcSwap::restore() noexcept {
    if (window_ == nullptr) return;
    const LONG_PTR saved = reinterpret_cast<LONG_PTR>(saved_.load());
    if (saved != 0 && IsWindow(window_) && current(window_) == reinterpret_cast<LONG_PTR>(ours_)) {
        if (unicode_.load()) {
            SetWindowLongPtrW(window_, GWLP_WNDPROC, saved);
        } else {
            SetWindowLongPtrA(window_, GWLP_WNDPROC, saved);
        }
    }
    window_ = nullptr;
}

LRESULT WindowProcSwap::callSaved(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const noexcept {
    const WNDPROC saved = saved_.load();
    if (unicode_.load()) {
        return saved == nullptr ? DefWindowProcW(window, message, wParam, lParam)
                                : CallWindowProcW(saved, window, message, wParam, lParam);
    }
    return saved == nullptr ? DefWindowProcA(window, message, wParam, lParam)
                            : CallWindowProcA(saved, window, message, wParam, lParam);
}

}  // namespace qk

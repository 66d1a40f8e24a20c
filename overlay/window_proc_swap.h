#pragma once
// The game window's procedure, replaced by the overlay's and given back.
#include <windows.h>

#include <atomic>

namespace qk {

/// Puts a window procedure of ours into a window, passes messages on to the one it had, and gives that one
/// back when it goes. A Unicode window is swapped, called and restored with the wide calls, any other with
/// the ANSI calls: swapping a Unicode window's procedure with SetWindowLongPtrA makes the window an ANSI one,
/// and every character typed to the game outside the code page then reaches it as "?".
class WindowProcSwap {
public:
    explicit WindowProcSwap(WNDPROC ours) noexcept : ours_(ours) {}
    ~WindowProcSwap() { restore(); }
    WindowProcSwap(const WindowProcSwap&) = delete;
    WindowProcSwap& operator=(const WindowProcSwap&) = delete;

    /// Installs ours into `window` and keeps the procedure it had. Installing again while the window still
    /// calls ours changes nothing: ours is never kept as the window's own, which would make every message
    /// call ours again without end.
    void install(HWND window) noexcept;
    /// Gives the window its own procedure back, but only while it still calls ours (someone who replaced it
    /// after us keeps theirs).
    void restore() noexcept;
    /// Passes a message on to the procedure the window had before ours (to the default one if it had none).
    LRESULT callSaved(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const noexcept;

private:
    [[nodiscard]] LONG_PTR current(HWND window) const noexcept;

    WNDPROC ours_;
    HWND window_ = nullptr;
    // Read by the window's message thread, written by the thread that installs before ours can run.
    std::atomic<WNDPROC> saved_{nullptr};
    std::atomic<bool> unicode_{false};
};

}  // namespace qk

#pragma once
// Ownership of one WinHTTP handle (session, connection or request).
#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace qk {

/// Closes its handle when destroyed. Declare a session, its connection and its request
/// in that order, so that they close in the reverse order the service expects.
class WinHttpHandle {
public:
    WinHttpHandle() = default;
    explicit WinHttpHandle(HINTERNET handle) noexcept : handle_(handle) {}
    WinHttpHandle(WinHttpHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    ~WinHttpHandle() { reset(); }

    /// Closes the handle now, if one is held.
    void reset() noexcept {
        if (handle_ != nullptr) WinHttpCloseHandle(std::exchange(handle_, nullptr));
    }

    /// The raw handle, still owned by this object.
    [[nodiscard]] HINTERNET get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    HINTERNET handle_ = nullptr;
};

}  // namespace qk

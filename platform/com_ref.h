#pragma once
// One owned COM reference, released exactly once.
#include <utility>

namespace qk {

/// Owns one reference to a COM object; releases it on reset() or destruction.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }

    /// Releases the held reference, if any.
    void reset() noexcept {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }
    /// Releases the held reference and returns the slot for a call that hands out a new one.
    [[nodiscard]] T** put() noexcept {
        reset();
        return &ptr_;
    }
    /// Address of the pointer, for calls that take an array of one (OMSetRenderTargets).
    [[nodiscard]] T* const* address() const noexcept { return &ptr_; }
    [[nodiscard]] T* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    T* operator->() const noexcept { return ptr_; }

private:
    T* ptr_ = nullptr;
};

}  // namespace qk

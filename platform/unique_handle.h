#pragma once
// One owner for every operating-system handle: the traits say what "none" is and
// how to give the handle back, the template does the moving and closing once.
#include <utility>

namespace qk {

/// Traits: `using Handle = ...; static Handle none() noexcept; static bool valid(Handle) noexcept;
/// static void close(Handle) noexcept;`
template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept
        : handle_(Traits::valid(handle) ? handle : Traits::none()) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::valid(handle_); }

    /// Closes the held handle, if any, and takes `handle` instead.
    void reset(Handle handle = Traits::none()) noexcept {
        if (Traits::valid(handle_)) Traits::close(handle_);
        handle_ = Traits::valid(handle) ? handle : Traits::none();
    }
    /// Gives the handle up without closing it.
    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, Traits::none()); }

private:
    Handle handle_ = Traits::none();
};

}  // namespace qk

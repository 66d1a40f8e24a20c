#pragma once
// The one way a call that can fail says why: a value or an error, shaped like
// std::expected so that the day the toolchains ship it, the switch is a rename.
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qk {

/// Wraps an error so that a Result can be built from it even when the value and
/// the error types could convert into each other.
template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    [[nodiscard]] const E& error() const& noexcept { return error_; }
    [[nodiscard]] E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

/// A value of T, or the reason E why there is none.
template <typename T, typename E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit like std::expected
    template <typename G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> error)
        : state_(std::in_place_index<1>, std::move(error).error()) {}  // NOLINT

    [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    [[nodiscard]] T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    [[nodiscard]] const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    [[nodiscard]] T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }
    [[nodiscard]] const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    [[nodiscard]] E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }
    template <typename U>
    [[nodiscard]] T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> state_;
};

/// Success with nothing to return, or the reason E for failing.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename G>
    requires std::is_constructible_v<E, G> Result(Unexpected<G> error)
        : error_(std::move(error).error()), failed_(true) {}  // NOLINT

    [[nodiscard]] bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    [[nodiscard]] const E& error() const& {
        assert(failed_);
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace qk

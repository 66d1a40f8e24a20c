#pragma once
// Waits for a folder to fall quiet: a change is acted on only once no further change has come for a while, so
// that a copy in progress, which changes the folder many times, is acted on once, after it has finished.
#include <chrono>

namespace qk {

class QuietPeriod {
public:
    using Clock = std::chrono::steady_clock;

    explicit QuietPeriod(Clock::duration quiet) noexcept : quiet_(quiet) {}

    /// A change came at `now`: the wait starts again.
    void touch(Clock::time_point now) noexcept {
        pending_ = true;
        last_ = now;
    }
    /// True once per quiet spell: when a change is pending and none has come for the whole period.
    [[nodiscard]] bool due(Clock::time_point now) noexcept {
        if (!pending_ || now - last_ < quiet_) return false;
        pending_ = false;
        return true;
    }
    [[nodiscard]] bool pending() const noexcept { return pending_; }

private:
    Clock::duration quiet_;
    Clock::time_point last_{};
    bool pending_ = false;
};

}  // namespace qk

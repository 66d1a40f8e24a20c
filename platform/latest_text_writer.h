#pragma once
// Writes a file's newest text on a thread of its own, so that the thread which changes the text (the game's
// render thread) never waits for the disk: it hands the text over and goes on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qk {

/// How the writer tries a failed text again by itself: after `firstDelay`, then after twice as long each
/// time up to `longestDelay`, at most `attempts` times. A newer text, writeNow() and stop() try at once.
/// The default outlasts another program holding the file for a minute (a sync client, an editor), and
/// gives up before a file the player made read-only fills the log.
struct RetryPolicy {
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds longestDelay{10000};
    int attempts = 10;

    /// No retry of its own: a failed text waits for a newer one, writeNow() or stop().
    [[nodiscard]] static RetryPolicy none() noexcept { return {{}, {}, 0}; }
};

/// One text slot and the thread that writes it. Only the newest text handed over is written; one that is
/// replaced before its turn is dropped.
class LatestTextWriter {
public:
    /// Writes one text; true when it is on disk. Runs on the writer's thread only, one call at a time. An
    /// exception counts as a failed write.
    using Write = std::function<bool(const std::string& text)>;

    explicit LatestTextWriter(Write write, RetryPolicy retry = {});
    /// stop().
    ~LatestTextWriter();
    LatestTextWriter(const LatestTextWriter&) = delete;
    LatestTextWriter& operator=(const LatestTextWriter&) = delete;

    /// Hands over the newest text. Never waits for a write: the lock it takes is held by anyone only to swap
    /// the text or read the writer's state. Any thread.
    void hand(std::string text) noexcept;
    /// Writes what is left unwritten now (a failed text too, without waiting for its retry) and waits at
    /// most `limit` for the outcome. True when everything handed over is on disk. Any thread.
    bool writeNow(std::chrono::milliseconds limit) noexcept;
    /// Waits at most `limit` until everything handed over is on disk (true), or until a failed text has no
    /// retry left (false). Starts no write of its own. Any thread.
    bool waitWritten(std::chrono::milliseconds limit) noexcept;
    /// Tries what is left unwritten once more (a failed text too), then ends the thread; nothing handed
    /// over afterwards is written. Also done by the destructor.
    void stop() noexcept;

private:
    void run() noexcept;
    // The lock is held; true when the thread has a text to write at this moment.
    [[nodiscard]] bool dueNow(std::chrono::steady_clock::time_point now) const;
    [[nodiscard]] bool allWritten() const { return !pending_ && !writing_; }

    Write write_;
    const RetryPolicy retry_;

    std::mutex lock_;                  // never held across a write
    std::condition_variable wake_;     // the thread: a text, a request or the stop
    std::condition_variable settled_;  // the waiters: a write has ended
    std::optional<std::string> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    bool finished_ = false;  // the thread has ended
    // Set while pending_ is a text whose write failed; it then waits for retryAt_ unless retries_ (the
    // retries it has had) reached the policy's attempts.
    bool failed_ = false;
    int retries_ = 0;
    std::chrono::steady_clock::time_point retryAt_{};
    // writeNow() calls, and those the thread has answered with a write that ended.
    std::uint64_t requested_ = 0;
    std::uint64_t answered_ = 0;
    std::thread thread_;
};

}  // namespace qk

#pragma once
// A thread that runs one job at a time for its owner: disk work that must not hold up the thread that hands
// it over (the game's render thread).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qk {

/// Runs one job at a time on a thread of its own, from construction to destruction (which waits for a job
/// under way, then joins).
class BackgroundWorker {
public:
    BackgroundWorker();
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    /// Hands the worker a job unless it has one; never waits for a job. False when busy (try again later).
    bool tryStart(std::function<void()> job);
    /// Lets a job under way finish, then ends the thread. Also done by the destructor.
    void stop() noexcept;
    /// True from a successful tryStart() until its job has returned.
    [[nodiscard]] bool busy() const noexcept { return busy_.load(std::memory_order_acquire); }

private:
    void run() noexcept;

    std::mutex lock_;  // held only to hand a job over, never while one runs
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stop_ = false;
    std::atomic<bool> busy_{false};
    std::thread thread_;
};

}  // namespace qk

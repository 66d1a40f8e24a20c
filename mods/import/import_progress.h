#pragma once
// How far the archive import has come, written by the thread that unpacks and read by the render thread that
// shows it. Counts bytes written to disk, so a large file moves the figure while it is being written.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qk {

class ImportProgress {
public:
    /// An archive starts: `name` as the player sees it, `total` the bytes its selected entries unpack to.
    void begin(const std::string& name, std::uint64_t total) {
        {
            std::lock_guard<std::mutex> guard(nameLock_);
            name_ = name;
        }
        written_.store(0, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        unpacking_.store(true, std::memory_order_release);
    }
    /// Bytes just written (also for files already there, which count as done).
    void add(std::uint64_t bytes) noexcept { written_.fetch_add(bytes, std::memory_order_relaxed); }
    /// The archive is done with, whatever became of it.
    void end() noexcept { unpacking_.store(false, std::memory_order_release); }

    [[nodiscard]] bool unpacking() const noexcept { return unpacking_.load(std::memory_order_acquire); }
    /// Whole percent of the current archive, 0 to 100.
    [[nodiscard]] int percent() const noexcept {
        const std::uint64_t total = total_.load(std::memory_order_relaxed);
        const std::uint64_t written = written_.load(std::memory_order_relaxed);
        if (total == 0) return 0;
        return written >= total ? 100 : static_cast<int>(written * 100 / total);
    }
    /// Copies the current archive's name into `name` unless the unpacking thread is setting it right now;
    /// never waits. False when it could not look.
    bool tryReadName(std::string& name) const {
        std::unique_lock<std::mutex> guard(nameLock_, std::try_to_lock);
        if (!guard.owns_lock()) return false;
        name = name_;
        return true;
    }

private:
    std::atomic<bool> unpacking_{false};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> total_{0};
    mutable std::mutex nameLock_;  // held only to copy the name, never across disk work
    std::string name_;
};

}  // namespace qk

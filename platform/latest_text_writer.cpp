#include "platform/latest_text_writer.h"

#include <utility>

namespace qk {

namespace {

using Clock = std::chrono::steady_clock;

// The wait before retry number `retry` (0 for the first).
std::chrono::milliseconds retryDelay(const RetryPolicy& policy, int retry) {
    std::chrono::milliseconds delay = policy.firstDelay;
    for (int i = 0; i < retry && delay < policy.longestDelay; ++i) delay *= 2;
    return delay < policy.longestDelay ? delay : policy.longestDelay;
}

}  // namespace

LatestTextWriter::LatestTextWriter(Write write, RetryPolicy retry)
    : write_(std::move(write)), retry_(retry), thread_([this] { run(); }) {}

LatestTextWriter::~LatestTextWriter() {
    stop();
}

void LatestTextWriter::hand(std::string text) noexcept {
    try {
        // The text it replaces is freed after the lock is let go.
        std::optional<std::string> dropped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
            dropped = std::move(pending_);
            pending_ = std::move(text);
            failed_ = false;
            retries_ = 0;
        }
        wake_.notify_one();
    } catch (...) {
        // Only a broken mutex throws; the text before it stays the one to write.
    }
}

bool LatestTextWriter::writeNow(std::chrono::milliseconds limit) noexcept {
    try {
        std::unique_lock<std::mutex> guard(lock_);
        if (allWritten()) return true;
        if (finished_) return false;
        const std::uint64_t request = ++requested_;
        wake_.notify_one();
        settled_.wait_for(guard, limit, [&] { return allWritten() || answered_ >= request || finished_; });
        return allWritten();
    } catch (...) {
        return false;
    }
}

bool LatestTextWriter::waitWritten(std::chrono::milliseconds limit) noexcept {
    try {
        std::unique_lock<std::mutex> guard(lock_);
        settled_.wait_for(guard, limit, [&] {
            return allWritten() || finished_ || (failed_ && !writing_ && retries_ >= retry_.attempts);
        });
        return allWritten();
    } catch (...) {
        return false;
    }
}

void LatestTextWriter::stop() noexcept {
    try {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    } catch (...) {
        // The thread could not be joined: it ends with the process.
    }
}

bool LatestTextWriter::dueNow(Clock::time_point now) const {
    if (!pending_) return false;
    if (!failed_ || requested_ > answered_) return true;
    return retries_ < retry_.attempts && now >= retryAt_;
}

void LatestTextWriter::run() noexcept {
    try {
        std::unique_lock<std::mutex> guard(lock_);
        // Once stopping, each text gets one more try, however its last one went.
        bool triedSinceStop = false;
        for (;;) {
            if (stopping_) {
                if (!pending_ || (failed_ && triedSinceStop)) break;
            } else if (!dueNow(Clock::now())) {
                if (pending_ && failed_ && retries_ < retry_.attempts)
                    wake_.wait_until(guard, retryAt_);
                else
                    wake_.wait(guard);
                continue;
            }
            triedSinceStop = stopping_;
            std::string text = std::move(*pending_);
            pending_.reset();
            const bool retrying = failed_;
            failed_ = false;
            writing_ = true;
            const std::uint64_t answering = requested_;
            guard.unlock();
            bool written = false;
            try {
                written = write_(text);
            } catch (...) {
                // Reported by the write itself, or not at all: a failed write either way.
            }
            guard.lock();
            writing_ = false;
            answered_ = answering;
            if (!written && !pending_) {
                // Nothing newer came meanwhile: this text is still the one the file lacks.
                pending_ = std::move(text);
                failed_ = true;
                retries_ = retrying ? retries_ + 1 : 0;
                if (retries_ < retry_.attempts) retryAt_ = Clock::now() + retryDelay(retry_, retries_);
            }
            settled_.notify_all();
        }
        finished_ = true;
        settled_.notify_all();
    } catch (...) {
        // Only a broken mutex gets here; what is unwritten stays so.
    }
}

}  // namespace qk

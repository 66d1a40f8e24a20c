#include "platform/background_worker.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

BackgroundWorker::BackgroundWorker() : thread_([this] { run(); }) {}

BackgroundWorker::~BackgroundWorker() {
    stop();
}

void BackgroundWorker::stop() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool BackgroundWorker::tryStart(std::function<void()> job) {
    if (busy()) return false;
    // The worker holds the lock only to look for a job, never while one runs, so this waits for no job. A
    // try-lock here failed whenever the worker was between its look and its wait (always, just after it
    // started), and a reload the player asked for was dropped.
    std::unique_lock<std::mutex> guard(lock_);
    if (stop_ || job_) return false;
    job_ = std::move(job);
    busy_.store(true, std::memory_order_release);
    guard.unlock();
    wake_.notify_one();
    return true;
}

void BackgroundWorker::run() noexcept {
#ifdef _WIN32
    // The game's own threads come first: an import may take a core and the disk for seconds, and must not
    // lengthen the game's frames.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
#endif
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stop_ || job_; });
            if (!job_) return;
            job = std::move(job_);
            job_ = nullptr;
        }
        try {
            job();
        } catch (...) {
            // The job reports its own failures; nothing may end this thread early.
        }
        busy_.store(false, std::memory_order_release);
    }
}

}  // namespace qk

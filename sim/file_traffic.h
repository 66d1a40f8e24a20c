#pragma once
// Background file traffic: game threads that keep opening files through the game's CompressedCreate while the
// script goes on, as the real game streams data while the player uses the overlay or drops mods in. The
// traffic actions differ only in what a thread makes of a file it opened.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/actions.h"
#include "sim/game_files.h"

namespace sim {

/// What a traffic thread counts for a file it opened (its first line, its digest, ...); closes the handle.
using OpenedAnswer = std::string (*)(std::intptr_t handle);

/// Threads that open the paths in turn, without pause, until stopped.
class FileTraffic {
public:
    FileTraffic(int threads, std::vector<std::string> paths, OpenedAnswer answer) : paths_(std::move(paths)) {
        for (int n = 0; n < threads; ++n) workers_.emplace_back([this, n, answer] { run(n, answer); });
    }
    ~FileTraffic() { join(); }
    FileTraffic(const FileTraffic&) = delete;
    FileTraffic& operator=(const FileTraffic&) = delete;

    /// Ends the threads; the stop action's fields: calls=.. failed=.. answers="{json}".
    std::string stop() {
        join();
        return "calls=" + std::to_string(calls_) + " failed=" + std::to_string(failed_) +
               " answers=" + quote(answersJson(answers_));
    }

private:
    void run(int n, OpenedAnswer answer) {
        // Counted apart and added once at the end: a shared count would make the threads wait on each other
        // instead of on the file system.
        AnswerCounts local;
        long calls = 0, failed = 0;
        for (std::size_t i = static_cast<std::size_t>(n); !stop_.load(std::memory_order_relaxed); ++i) {
            const std::string& path = paths_[i % paths_.size()];
            const std::intptr_t handle = GameCompressedCreate(path.c_str(), nullptr, 0);
            ++calls;
            if (handle == 0) {
                ++failed;
                ++local[path]["<not opened>"];
            } else {
                ++local[path][answer(handle)];
            }
        }
        std::lock_guard lock(mutex_);
        calls_ += calls;
        failed_ += failed;
        for (auto& [path, answers] : local)
            for (auto& [text, count] : answers) answers_[path][text] += count;
    }

    void join() {
        stop_ = true;
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    const std::vector<std::string> paths_;  // in the game's narrow code page
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    AnswerCounts answers_;
    long calls_ = 0;
    long failed_ = 0;
};

/// The start action `N PATH...`: starts the traffic in `running` and answers threads=N, or says why not.
inline std::string startTraffic(std::unique_ptr<FileTraffic>& running, const ActionArgs& args,
                                const char* usage, OpenedAnswer answer) {
    if (args.words.size() < 2) return "error=" + quote(usage);
    if (running) return "error=" + quote("already running");
    const int threads = std::atoi(args.words[0].c_str());
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.words.size(); ++i) paths.push_back(toAnsi(widen(args.words[i])));
    running = std::make_unique<FileTraffic>(threads, std::move(paths), answer);
    return "threads=" + std::to_string(threads);
}

/// The stop action: ends the traffic in `running` and answers its totals.
inline std::string stopTraffic(std::unique_ptr<FileTraffic>& running) {
    if (!running) return "error=" + quote("not running");
    std::string text = running->stop();
    running.reset();
    return text;
}

}  // namespace sim

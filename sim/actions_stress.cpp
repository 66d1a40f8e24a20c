// Background file traffic for stress runs: game threads that keep opening files while the script goes on
// driving the window, as the real game streams data while the player uses the overlay.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/actions.h"
#include "sim/game_files.h"

namespace sim {
namespace {

struct Traffic {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    std::mutex mutex;
    AnswerCounts answers;  // path -> first line -> count
    long calls = 0;
    long failed = 0;
};

std::unique_ptr<Traffic>& traffic() {
    static std::unique_ptr<Traffic> running;
    return running;
}

// open-traffic-start N PATH...: N threads open the paths in turn, without pause, until open-traffic-stop.
ActionRegistration start("open-traffic-start", [](Game&, const ActionArgs& args) -> std::string {
    if (args.words.size() < 2) return "error=" + quote("usage: open-traffic-start N PATH...");
    if (traffic()) return "error=" + quote("already running");
    const int threads = std::atoi(args.words[0].c_str());
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.words.size(); ++i) paths.push_back(toAnsi(widen(args.words[i])));
    traffic() = std::make_unique<Traffic>();
    Traffic& t = *traffic();
    for (int n = 0; n < threads; ++n) {
        t.workers.emplace_back([&t, paths, n] {
            AnswerCounts local;
            long calls = 0, failed = 0;
            for (std::size_t i = static_cast<std::size_t>(n); !t.stop.load(std::memory_order_relaxed); ++i) {
                const std::string& path = paths[i % paths.size()];
                const std::intptr_t handle = GameCompressedCreate(path.c_str(), nullptr, 0);
                ++calls;
                if (handle == 0) {
                    ++failed;
                    ++local[path]["<not opened>"];
                } else {
                    ++local[path][readFirstLineAndClose(handle)];
                }
            }
            std::lock_guard lock(t.mutex);
            t.calls += calls;
            t.failed += failed;
            for (auto& [path, lines] : local)
                for (auto& [line, count] : lines) t.answers[path][line] += count;
        });
    }
    return "threads=" + std::to_string(threads);
});

// open-traffic-stop: ends the traffic; the totals and, per path, how often each first line came back.
ActionRegistration stop("open-traffic-stop", [](Game&, const ActionArgs&) -> std::string {
    if (!traffic()) return "error=" + quote("not running");
    Traffic& t = *traffic();
    t.stop = true;
    for (auto& worker : t.workers) worker.join();
    const std::string json = answersJson(t.answers);
    const std::string text = "calls=" + std::to_string(t.calls) + " failed=" + std::to_string(t.failed) +
                             " answers=" + quote(json);
    traffic().reset();
    return text;
});

}  // namespace
}  // namespace sim

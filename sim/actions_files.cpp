// Actions that call the game's own file functions, as the game's threads do.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/actions.h"
#include "sim/game_files.h"

namespace sim {
namespace {

// open PATH: the path the body received, whether it opened, its first line.
ActionRegistration open("open", [](Game&, const ActionArgs& args) -> std::string {
    const std::string narrow = toAnsi(widen(args.rest));
    const std::intptr_t handle = GameCompressedCreate(narrow.c_str(), nullptr, 0);
    const ReceivedCall& received = lastReceived();
    std::string text = "path=" + quote(args.rest) + " received=" + quote(ansiToUtf8(received.path)) +
                       " same-pointer=" + (received.pointer == narrow.c_str() ? "yes" : "no") +
                       " opened=" + (handle != 0 ? "yes" : "no");
    if (handle != 0) text += " line=" + quote(readFirstLineAndClose(handle));
    return text;
});

ActionRegistration openNull("open-null", [](Game&, const ActionArgs&) -> std::string {
    const std::intptr_t handle = GameCompressedCreate(nullptr, nullptr, 0);
    return std::string("opened=") + (handle != 0 ? "yes" : "no") +
           " received-null=" + (lastReceived().pointer == nullptr ? "yes" : "no");
});

// stat PATH: the path the body received and its answer.
ActionRegistration stat("stat", [](Game&, const ActionArgs& args) -> std::string {
    const std::string narrow = toAnsi(widen(args.rest));
    forgetReceived();
    const std::intptr_t result = GameStat(narrow.c_str());
    const ReceivedCall& received = lastReceived();
    return "path=" + quote(args.rest) + " received=" + quote(ansiToUtf8(received.path)) +
           " same-pointer=" + (received.pointer == narrow.c_str() ? "yes" : "no") +
           " result=" + std::to_string(result) + " first-received=" + quote(ansiToUtf8(received.firstPath)) +
           " calls=" + std::to_string(received.calls);
});

// open-threads N COUNT PATH...: N threads make COUNT opens each, cycling through
// the paths. Prints the totals and, per path, how often each first line came back.
ActionRegistration openThreads("open-threads", [](Game&, const ActionArgs& args) -> std::string {
    if (args.words.size() < 3) return "error=" + quote("usage: open-threads N COUNT PATH...");
    const int threads = std::atoi(args.words[0].c_str());
    const int count = std::atoi(args.words[1].c_str());
    std::vector<std::string> paths;
    for (std::size_t i = 2; i < args.words.size(); ++i) paths.push_back(toAnsi(widen(args.words[i])));

    std::mutex mutex;
    AnswerCounts answers;  // path -> line -> count
    long opened = 0, failed = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            AnswerCounts local;
            long localOpened = 0, localFailed = 0;
            for (int i = 0; i < count; ++i) {
                const std::string& path = paths[static_cast<std::size_t>(i + t) % paths.size()];
                const std::intptr_t handle = GameCompressedCreate(path.c_str(), nullptr, 0);
                if (handle == 0) {
                    ++localFailed;
                    ++local[path]["<not opened>"];
                } else {
                    ++localOpened;
                    ++local[path][readFirstLineAndClose(handle)];
                }
            }
            std::lock_guard lock(mutex);
            opened += localOpened;
            failed += localFailed;
            for (auto& [path, lines] : local)
                for (auto& [line, n] : lines) answers[path][line] += n;
        });
    }
    for (auto& worker : workers) worker.join();

    const std::string json = answersJson(answers);
    return "calls=" + std::to_string(static_cast<long>(threads) * count) +
           " opened=" + std::to_string(opened) + " failed=" + std::to_string(failed) +
           " answers=" + quote(json);
});

}  // namespace
}  // namespace sim

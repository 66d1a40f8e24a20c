// Actions that time the game's own file functions, for measuring what a hook adds to each call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/actions.h"
#include "sim/game_files.h"

namespace sim {
namespace {

double nanosecondsPerCall(const std::string& path, long calls) {
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long i = 0; i < calls; ++i) GameStat(path.c_str());
    QueryPerformanceCounter(&stop);
    return static_cast<double>(stop.QuadPart - start.QuadPart) * 1e9 /
           static_cast<double>(frequency.QuadPart) / static_cast<double>(calls);
}

// time-calls N PATH: N calls of the game's Stat with PATH on this thread, the bodies only recording their
// argument; the cost per call of the fastest of 41 rounds (short rounds, so that some run without being
// interrupted on a busy machine).
ActionRegistration timeCalls("time-calls", [](Game&, const ActionArgs& args) -> std::string {
    if (args.words.size() < 2) return "error=" + quote("usage: time-calls N PATH");
    const long calls = std::max(1L, std::atol(args.words[0].c_str()));
    const std::string path = toAnsi(widen(args.words[1]));
    setDryRun(true);
    (void)nanosecondsPerCall(path, std::min(calls, 100000L));  // warm caches and the lookup's thread state
    double best = nanosecondsPerCall(path, calls);
    for (int round = 1; round < 41; ++round) best = std::min(best, nanosecondsPerCall(path, calls));
    const bool samePointer = lastReceived().pointer == path.c_str();
    setDryRun(false);
    (void)GameStat(path.c_str());  // once more in earnest: a dry call keeps only the pointer, not the text
    const std::string received = lastReceived().path;
    char text[96];
    std::snprintf(text, sizeof text, "calls=%ld ns-per-call=%.2f same-pointer=%s", calls, best,
                  samePointer ? "yes" : "no");
    return text + std::string(" received=") + quote(ansiToUtf8(received));
});

// frame-times-start: starts noting the render thread's frame times (Present to Present).
ActionRegistration frameTimesStart("frame-times-start", [](Game& game, const ActionArgs&) -> std::string {
    game.renderer.startFrameTimes();
    return "ok";
});

// frame-times-stop: stops noting and gives the frames noted, their median and the longest, in milliseconds.
ActionRegistration frameTimesStop("frame-times-stop", [](Game& game, const ActionArgs&) -> std::string {
    std::vector<double> times = game.renderer.stopFrameTimes();
    if (times.empty()) return "frames=0";
    std::sort(times.begin(), times.end());
    char text[128];
    std::snprintf(text, sizeof text, "frames=%zu median-ms=%.3f max-ms=%.3f", times.size(),
                  times[times.size() / 2], times.back());
    return text;
});

}  // namespace
}  // namespace sim

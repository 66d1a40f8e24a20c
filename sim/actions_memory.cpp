// The game's memory as Windows counts it against the machine: what a mod import costs the game while it runs.
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// memory: the process's commit charge now and its peak since it started, in bytes. Commit, not the working
// set: memory granted to an allocation counts against the machine's commit limit whether or not it was
// touched, so a reader that reserves gigabytes for a header shows here even when it never fills them.
ActionRegistration memory("memory", [](Game&, const ActionArgs&) -> std::string {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return "error=" + std::to_string(GetLastError());
    return "commit=" + std::to_string(counters.PagefileUsage) +
           " peak-commit=" + std::to_string(counters.PeakPagefileUsage);
});

}  // namespace
}  // namespace sim

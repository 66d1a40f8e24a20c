// The game's memory: what a mod import costs the game while it runs.
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// memory: the process's commit charge now and its peak, then its working set now and its peak, in bytes.
// On Windows memory granted to an allocation is commit whether or not it was touched, and counts against the
// machine's commit limit. Wine counts as commit only the anonymous pages the process has touched, and keeps
// no peak of it (peak-commit is commit there); the working set's peak it does keep. So under Wine a test
// reads peak-working-set for the most the process held during an import that has ended.
ActionRegistration memory("memory", [](Game&, const ActionArgs&) -> std::string {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return "error=" + std::to_string(GetLastError());
    return "commit=" + std::to_string(counters.PagefileUsage) +
           " peak-commit=" + std::to_string(counters.PeakPagefileUsage) +
           " working-set=" + std::to_string(counters.WorkingSetSize) +
           " peak-working-set=" + std::to_string(counters.PeakWorkingSetSize);
});

}  // namespace
}  // namespace sim

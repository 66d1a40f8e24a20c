#include "core/start_thread.h"

#include "base/process.h"
#include "core/core.h"

namespace qk {

DWORD WINAPI startThread(LPVOID) noexcept {
    constexpr DWORD kPollMs = 100;
    // The game creates its device and swap chain around the time it shows its
    // window; hooking before that finds nothing to hook.
    do {
        Sleep(kPollMs);
    } while (findProcessWindow() == nullptr);

    auto* core = new (std::nothrow) Core();
    if (core == nullptr) return 0;
    while (runningFlag.load()) Sleep(kPollMs);
    core->teardown();
    delete core;
    return 0;
}

}  // namespace qk

#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace qk::hookkit {

/// Suspends every other thread of the process for as long as it lives, so that code can be rewritten
/// under their feet. Everything it needs is allocated, and everything temporary freed, before the first
/// thread stops: a suspended thread may hold the heap lock, and any heap call then would wait forever.
class ThreadFreezer {
public:
    ThreadFreezer();
    ThreadFreezer(const ThreadFreezer&) = delete;
    ThreadFreezer& operator=(const ThreadFreezer&) = delete;
    ~ThreadFreezer();

    /// Offers each frozen thread's instruction pointer to `relocate(std::uintptr_t ip, std::uintptr_t&
    /// newIp)`; when it returns true the thread resumes at `newIp`. Allocates nothing.
    template <class Relocate>
    void moveInstructionPointers(Relocate&& relocate) {
        for (HANDLE thread : suspended_) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (!GetThreadContext(thread, &context)) continue;
            std::uintptr_t moved = 0;
            if (relocate(static_cast<std::uintptr_t>(context.Rip), moved)) {
                context.Rip = moved;
                SetThreadContext(thread, &context);
            }
        }
    }

private:
    std::vector<HANDLE> suspended_;
};

}  // namespace qk::hookkit

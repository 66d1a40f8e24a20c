#include "hookkit/thread_freezer.h"

#include <tlhelp32.h>

namespace qk::hookkit {
namespace {

/// Handles to every other thread of the process. Its temporary id list is freed on return, before any
/// thread stops.
std::vector<HANDLE> openOtherThreads() {
    const DWORD self = GetCurrentThreadId();
    const DWORD process = GetCurrentProcessId();
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
                ids.push_back(entry.th32ThreadID);
        }
        CloseHandle(snapshot);
    }
    std::vector<HANDLE> threads;
    threads.reserve(ids.size());
    for (DWORD id : ids) {
        HANDLE thread = OpenThread(
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
            id);
        if (thread != nullptr) threads.push_back(thread);  // else the thread ended since the snapshot
    }
    return threads;
}

}  // namespace

ThreadFreezer::ThreadFreezer() : suspended_(openOtherThreads()) {
    // From the first SuspendThread until the destructor has resumed them all, nothing may touch the heap,
    // not even to free: the thread just stopped may hold its lock.
    std::size_t kept = 0;
    for (HANDLE thread : suspended_) {
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            continue;
        }
        suspended_[kept++] = thread;
    }
    suspended_.resize(kept);  // shrinking keeps the storage: no heap call
    // SuspendThread only requests the stop; reading the context waits until the thread really stands.
    for (HANDLE thread : suspended_) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
    }
}

ThreadFreezer::~ThreadFreezer() {
    for (HANDLE thread : suspended_) {
        ResumeThread(thread);
        CloseHandle(thread);
    }
    // The list's storage is freed after this body, with every thread running again.
}

}  // namespace qk::hookkit

#include "hookkit/thread_freezer.h"

#include <tlhelp32.h>

namespace qk::hookkit {

ThreadFreezer::ThreadFreezer() {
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
    suspended_.reserve(ids.size());

    for (DWORD id : ids) {
        HANDLE thread = OpenThread(
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
            id);
        if (thread == nullptr) continue;  // the thread ended since the snapshot
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
            CloseHandle(thread);
            continue;
        }
        suspended_.push_back(thread);  // capacity was reserved: no allocation with threads stopped
    }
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
}

}  // namespace qk::hookkit

#include <windows.h>

#include <algorithm>

#include "hookkit/os.h"
#include "platform/win32_handles.h"

namespace qk::hookkit::os {
namespace {

constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadable = kExecutable | PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY;
constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

std::uintptr_t alignDown(std::uintptr_t a, std::uintptr_t g) {
    return a - a % g;
}

void* tryAt(std::uintptr_t at, std::size_t size) {
    return VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
}

// The next thread of this process after `previous` (null: the first), opened with `access`. Unlike a
// Toolhelp snapshot, which Wine builds on the process heap, it allocates nothing in the process.
using NtGetNextThreadFn = LONG(NTAPI*)(HANDLE process, HANDLE previous, ACCESS_MASK access, ULONG attributes,
                                       ULONG flags, HANDLE* next);

using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE thread, int informationClass, void* information,
                                                ULONG length, ULONG* returned);

struct ThreadBasicInformation {
    LONG exitStatus;
    void* teb;
    HANDLE clientProcess;
    HANDLE clientThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};
constexpr int kThreadBasicInformation = 0;

struct NtFunctions {
    NtGetNextThreadFn nextThread;
    NtQueryInformationThreadFn queryThread;
};

const NtFunctions& nt() {
    // Looked up on the first listing, before any thread stops: the lookup takes the loader lock.
    static const NtFunctions functions = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return NtFunctions{reinterpret_cast<NtGetNextThreadFn>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread"))),
                           reinterpret_cast<NtQueryInformationThreadFn>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")))};
    }();
    return functions;
}

// Whether the thread has begun to run. Wine lists a thread as soon as it is created, but gives it its TEB
// only when it starts; until then it has run nothing, and Wine would wait for good for its registers
// (its creator may be one of the threads stopped). Windows gives every thread its TEB at creation.
bool hasStarted(HANDLE thread) {
    ThreadBasicInformation info{};
    if (nt().queryThread == nullptr ||
        nt().queryThread(thread, kThreadBasicInformation, &info, sizeof info, nullptr) < 0)
        return true;
    return info.teb != nullptr;
}

}  // namespace

AddressSpace addressSpace() noexcept {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return {info.dwAllocationGranularity, reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress),
            reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress)};
}

void* allocateNear(std::uintptr_t lowest, std::uintptr_t highest, std::uintptr_t origin,
                   std::size_t size) noexcept {
    if (lowest > highest) return nullptr;
    const std::uintptr_t granularity = addressSpace().granularity;
    origin = std::clamp(origin, lowest, highest);
    MEMORY_BASIC_INFORMATION mbi;

    // Downwards from the origin, skipping whole allocations.
    for (std::uintptr_t at = alignDown(origin, granularity); at >= lowest && at <= highest;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
        std::uintptr_t next = 0;
        if (mbi.State == MEM_FREE) {
            if (at + size <= regionEnd) {
                if (void* p = tryAt(at, size)) return p;
            }
            next = at;
        } else {
            next = alignDown(reinterpret_cast<std::uintptr_t>(mbi.AllocationBase), granularity);
        }
        if (next < granularity) break;
        at = next - granularity;
    }
    // Upwards from the origin, skipping whole regions.
    for (std::uintptr_t at = alignDown(origin, granularity) + granularity; at >= lowest && at <= highest;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
        if (mbi.State == MEM_FREE && at + size <= regionEnd) {
            if (void* p = tryAt(at, size)) return p;
            at += granularity;
        } else {
            at = alignDown(regionEnd + granularity - 1, granularity);
        }
    }
    return nullptr;
}

void release(void* base, std::size_t) noexcept {
    VirtualFree(base, 0, MEM_RELEASE);
}

bool makeWritable(void* address, std::size_t size, Protection& applied, Protection& previous) noexcept {
    DWORD old = 0;
    if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old)) return false;
    applied = PAGE_EXECUTE_READWRITE;
    previous = old;
    return true;
}

void restoreProtection(void* address, std::size_t size, Protection applied, Protection previous) noexcept {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(address, &mbi, sizeof mbi) != 0 && mbi.Protect == applied) {
        DWORD ignored = 0;
        VirtualProtect(address, size, previous, &ignored);
    }
}

bool isExecutable(const void* address) noexcept {
    MEMORY_BASIC_INFORMATION mbi;
    if (address == nullptr || VirtualQuery(address, &mbi, sizeof mbi) == 0) return false;
    return mbi.State == MEM_COMMIT && (mbi.Protect & kExecutable) != 0 && (mbi.Protect & PAGE_GUARD) == 0;
}

std::size_t readableBytesAt(const void* address) noexcept {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(address, &mbi, sizeof mbi) == 0) return 0;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & kReadable) == 0 || (mbi.Protect & PAGE_GUARD) != 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize -
           reinterpret_cast<std::uintptr_t>(address);
}

void flushInstructionCache(const void* address, std::size_t size) noexcept {
    FlushInstructionCache(GetCurrentProcess(), address, size);
}

std::size_t SystemThreads::others(std::span<Id> ids) noexcept {
    const NtGetNextThreadFn next = nt().nextThread;
    if (next == nullptr) return 0;
    const DWORD self = GetCurrentThreadId();
    std::size_t count = 0;
    KernelHandle thread;
    for (;;) {
        HANDLE following = nullptr;
        if (next(GetCurrentProcess(), thread.get(), THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &following) < 0)
            break;  // STATUS_NO_MORE_ENTRIES, or the list cannot be read
        thread.reset(following);
        const DWORD id = GetThreadId(thread.get());
        if (id == 0 || id == self) continue;
        if (count < ids.size()) ids[count] = id;
        ++count;
    }
    return count;
}

SystemThreads::Handle SystemThreads::open(Id id) noexcept {
    return OpenThread(kThreadAccess, FALSE, id);
}

void SystemThreads::close(Handle thread) noexcept {
    CloseHandle(thread);
}

bool SystemThreads::suspend(Handle thread) noexcept {
    return SuspendThread(thread) != static_cast<DWORD>(-1);
}

void SystemThreads::waitUntilStopped(Handle thread) noexcept {
    if (!hasStarted(thread)) return;
    // SuspendThread only requests the stop; reading the context waits until the thread really stands.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
}

void SystemThreads::resume(Handle thread) noexcept {
    ResumeThread(thread);
}

void SystemThreads::yield() noexcept {
    SwitchToThread();
}

bool SystemThreads::instructionPointer(Handle thread, std::uintptr_t& ip) noexcept {
    if (!hasStarted(thread)) return false;  // it stands before its start routine, in no code of ours
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return false;
    ip = static_cast<std::uintptr_t>(context.Rip);
    return true;
}

void SystemThreads::setInstructionPointer(Handle thread, std::uintptr_t ip) noexcept {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return;
    context.Rip = ip;
    SetThreadContext(thread, &context);
}

}  // namespace qk::hookkit::os

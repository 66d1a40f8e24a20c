// The native side of the kit's door to the system, for the sanitizer builds that run the hook logic on
// Linux: memory through mmap and mprotect, regions read from /proc/self/maps.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hookkit/os.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace qk::hookkit::os {
namespace {

// Trampoline blocks are as large as on Windows, where the system allocates in 64 KB steps.
constexpr std::uintptr_t kGranularity = 64 * 1024;
constexpr std::uintptr_t kLowest = 0x10000;            // below: vm.mmap_min_addr
constexpr std::uintptr_t kHighest = (1ull << 47) - 1;  // the top of a 4-level-paged user space

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int protection = PROT_NONE;
};

std::uintptr_t parseHex(const char*& p) {
    std::uintptr_t value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        } else {
            return value;
        }
    }
}

/// Calls `visit(const Mapping&)` for each mapping of the process in address order until it returns false.
/// Reads with a buffer on the stack.
template <class Visit>
void forEachMapping(Visit&& visit) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[8192];
    std::size_t filled = 0;
    bool more = true;
    while (more) {
        const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - 1 - filled);
        if (got <= 0) more = false;
        filled += got > 0 ? static_cast<std::size_t>(got) : 0;
        buffer[filled] = '\0';
        std::size_t used = 0;
        for (char* newline;
             (newline = static_cast<char*>(std::memchr(buffer + used, '\n', filled - used)));) {
            const char* p = buffer + used;
            Mapping m;
            m.start = parseHex(p);
            ++p;  // '-'
            m.end = parseHex(p);
            ++p;  // ' '
            if (p[0] == 'r') m.protection |= PROT_READ;
            if (p[1] == 'w') m.protection |= PROT_WRITE;
            if (p[2] == 'x') m.protection |= PROT_EXEC;
            used = static_cast<std::size_t>(newline - buffer) + 1;
            if (!visit(m)) {
                ::close(fd);
                return;
            }
        }
        std::memmove(buffer, buffer + used, filled - used);
        filled -= used;
        if (filled == sizeof buffer - 1) break;  // a line longer than the buffer: not a maps file we know
    }
    ::close(fd);
}

bool mappingAt(const void* address, Mapping& found) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    bool hit = false;
    forEachMapping([&](const Mapping& m) {
        if (a < m.start) return false;
        if (a < m.end) {
            found = m;
            hit = true;
            return false;
        }
        return true;
    });
    return hit;
}

std::uintptr_t pageSize() {
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

AddressSpace addressSpace() noexcept {
    return {kGranularity, kLowest, kHighest};
}

void* allocateNear(std::uintptr_t lowest, std::uintptr_t highest, std::uintptr_t origin,
                   std::size_t size) noexcept {
    lowest = std::max(lowest, kLowest);
    highest = std::min(highest, kHighest - size);
    if (lowest > highest) return nullptr;
    const std::uintptr_t g = kGranularity;
    // The aligned start nearest the origin in each gap between mappings, nearest first.
    std::vector<std::uintptr_t> candidates;
    try {
        std::uintptr_t gapStart = 0;
        auto addGap = [&](std::uintptr_t from, std::uintptr_t to) {  // the free range [from, to)
            const std::uintptr_t first = std::max((from + g - 1) / g * g, (lowest + g - 1) / g * g);
            if (to < size) return;
            const std::uintptr_t last = std::min((to - size) / g * g, highest / g * g);
            if (first > last) return;
            candidates.push_back(std::clamp(origin / g * g, first, last));
        };
        forEachMapping([&](const Mapping& m) {
            if (m.start > gapStart) addGap(gapStart, m.start);
            gapStart = std::max(gapStart, m.end);
            return true;
        });
        addGap(gapStart, kHighest + 1);
        auto distance = [&](std::uintptr_t a) { return a > origin ? a - origin : origin - a; };
        std::sort(candidates.begin(), candidates.end(),
                  [&](std::uintptr_t a, std::uintptr_t b) { return distance(a) < distance(b); });
    } catch (...) {
        return nullptr;
    }
    for (std::uintptr_t at : candidates) {
        void* p = mmap(reinterpret_cast<void*>(at), size, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) continue;  // taken since, or not ours to use (a sanitizer's reserved range)
        if (p == reinterpret_cast<void*>(at)) return p;
        munmap(p, size);  // a kernel without MAP_FIXED_NOREPLACE took the address as a hint only
    }
    return nullptr;
}

void release(void* base, std::size_t size) noexcept {
    munmap(base, size);
}

bool makeWritable(void* address, std::size_t size, Protection& applied, Protection& previous) noexcept {
    Mapping m;
    if (!mappingAt(address, m)) return false;
    const std::uintptr_t page = pageSize();
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t from = a / page * page;
    const std::uintptr_t to = (a + size + page - 1) / page * page;
    if (mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        return false;
    applied = PROT_READ | PROT_WRITE | PROT_EXEC;
    previous = static_cast<Protection>(m.protection);
    return true;
}

void restoreProtection(void* address, std::size_t size, Protection applied, Protection previous) noexcept {
    Mapping m;
    if (!mappingAt(address, m) || static_cast<Protection>(m.protection) != applied) return;
    const std::uintptr_t page = pageSize();
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t from = a / page * page;
    const std::uintptr_t to = (a + size + page - 1) / page * page;
    mprotect(reinterpret_cast<void*>(from), to - from, static_cast<int>(previous));
}

bool isExecutable(const void* address) noexcept {
    Mapping m;
    return address != nullptr && mappingAt(address, m) && (m.protection & PROT_EXEC) != 0;
}

std::size_t readableBytesAt(const void* address) noexcept {
    Mapping m;
    if (!mappingAt(address, m) || (m.protection & PROT_READ) == 0) return 0;
    return m.end - reinterpret_cast<std::uintptr_t>(address);
}

void flushInstructionCache(const void* address, std::size_t size) noexcept {
    char* begin = static_cast<char*>(const_cast<void*>(address));
    __builtin___clear_cache(begin, begin + size);
}

// The native builds freeze no thread: stopping one portably takes a signal, and the thread sanitizer
// holds signals back until the thread next enters the runtime, so a thread spinning in generated code
// would never stop and its reported position would not be where it stands. The hook tests there run the
// code being switched on one thread only; the freeze loop itself is tested with a table of threads.
std::size_t SystemThreads::others(std::span<Id>) noexcept {
    return 0;
}

SystemThreads::Handle SystemThreads::open(Id) noexcept {
    return nullptr;
}

void SystemThreads::close(Handle) noexcept {}

bool SystemThreads::suspend(Handle) noexcept {
    return false;
}

void SystemThreads::waitUntilStopped(Handle) noexcept {}

void SystemThreads::resume(Handle) noexcept {}

void SystemThreads::yield() noexcept {
    sched_yield();
}

bool SystemThreads::instructionPointer(Handle, std::uintptr_t&) noexcept {
    return false;
}

void SystemThreads::setInstructionPointer(Handle, std::uintptr_t) noexcept {}

}  // namespace qk::hookkit::os

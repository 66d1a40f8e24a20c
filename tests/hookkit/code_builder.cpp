/*
 * Builds small arenas of run-time machine code, whose first page is executable and whose remaining
 * pages hold plain data. Both factories go through allocateArena, which fills the memory while it
 * is still writable and then protects the code page; later changes pass through write, which lifts
 * that protection for the copy. An isolated arena also owns address-space reservations around
 * itself, made only once its own address is known. The destructor gives back the reservations and
 * the arena. Windows and POSIX versions of the same helpers keep the class code mostly common.
 */
#include "code_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qk::hookkit::testing {
namespace {

constexpr std::size_t kArenaSize = 64 * 1024;
constexpr std::uintptr_t kSpan = 0xA0000000;  // 2.5 GB each way: out of reach of a 32-bit displacement

#ifdef _WIN32

void* allocateAt(void* at) {
    return VirtualAlloc(at, kArenaSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
// Only the first page changes protection, so the data pages stay readable and writable throughout.
void makeCode(std::uint8_t* base, bool writable) {
    DWORD old = 0;
    VirtualProtect(base, CodeArena::kPage, writable ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ, &old);
}
void release(void* base, std::size_t) {
    VirtualFree(base, 0, MEM_RELEASE);
}

/// Reserves every free byte in [from, to), returning the reservations.
std::vector<std::pair<void*, std::size_t>> reserveFreeSpace(std::uintptr_t from, std::uintptr_t to) {
    std::vector<std::pair<void*, std::size_t>> reservations;
    MEMORY_BASIC_INFORMATION mbi;
    for (std::uintptr_t at = from; at < to;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionBase = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress);
        const std::uintptr_t regionEnd = regionBase + mbi.RegionSize;
        if (mbi.State == MEM_FREE) {
            // Free regions can reach to the end of the address space: reserve only the part in range.
            const std::uintptr_t start = (std::max(regionBase, from) + 0xFFFF) & ~std::uintptr_t{0xFFFF};
            // Rounding the start up to 64 KB, the reservation granularity, can use up a small
            // region: one from 0x12345000 to 0x12350000 gives start == end and is skipped.
            const std::uintptr_t end = std::min(regionEnd, to);
            if (end > start) {
                if (void* r = VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESERVE,
                                           PAGE_NOACCESS)) {
                    reservations.emplace_back(r, end - start);
                }
            }
        }
        at = regionEnd;
    }
    return reservations;
}

#else

void* allocateAt(void* at) {
    void* p = mmap(at, kArenaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | (at ? MAP_FIXED_NOREPLACE : 0), -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Kernels that don't know MAP_FIXED_NOREPLACE treat the address as a hint and may map
    // elsewhere, so a misplaced mapping is undone and counts as a failure.
    if (at != nullptr && p != at) {
        munmap(p, kArenaSize);
        return nullptr;
    }
    return p;
}
void makeCode(std::uint8_t* base, bool writable) {
    mprotect(base, CodeArena::kPage, PROT_READ | PROT_EXEC | (writable ? PROT_WRITE : 0));
}
void release(void* base, std::size_t size) {
    munmap(base, size);
}

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string permissions;
};

std::vector<Mapping> mappings() {
    std::vector<Mapping> out;
    std::ifstream maps("/proc/self/maps");
    // A line beginning "7f0000000000-7f0000010000 r-xp" yields the two hex bounds and "r-xp"; the
    // rest is ignored.
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        Mapping m;
        char dash = 0;
        in >> std::hex >> m.start >> dash >> m.end >> m.permissions;
        out.push_back(m);
    }
    return out;
}

std::vector<std::pair<void*, std::size_t>> reserveFreeSpace(std::uintptr_t from, std::uintptr_t to) {
    std::vector<std::pair<void*, std::size_t>> reservations;
    std::uintptr_t gapStart = 0x10000;
    auto reserve = [&](std::uintptr_t a, std::uintptr_t b) {
        a = std::max(a, from);
        b = std::min(b, to);
        if (b <= a) return;
        void* r = mmap(reinterpret_cast<void*>(a), b - a, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (r == MAP_FAILED) return;
        if (r != reinterpret_cast<void*>(a)) {
            munmap(r, b - a);
            return;
        }
        reservations.emplace_back(r, b - a);
    };
    // The list is read in full before the first reservation, so the loop never meets its own
    // mappings. Each gap runs from the highest end seen so far to the next start, and reserve
    // clips it to the range.
    for (const Mapping& m : mappings()) {
        if (m.start > gapStart) reserve(gapStart, m.start);
        gapStart = std::max(gapStart, m.end);
    }
    // The space after the last mapping; if that mapping ends beyond the range, clipping leaves
    // nothing to reserve.
    reserve(gapStart, to);
    return reservations;
}

#endif

std::uint8_t* allocateArena(void* at) {
    auto* base = static_cast<std::uint8_t*>(allocateAt(at));
    if (base == nullptr) return nullptr;
    // Both fills must come before makeCode, which takes write access away from the code page.
    std::memset(base, 0xCC, CodeArena::kPage);
    std::memset(base + CodeArena::kPage, 0, kArenaSize - CodeArena::kPage);
    makeCode(base, false);
    return base;
}

}  // namespace

CodeArena CodeArena::anywhere() {
    auto* base = allocateArena(nullptr);
    if (base == nullptr) throw std::runtime_error("no memory for a code arena");
    return CodeArena(base, {});
}

CodeArena CodeArena::isolated() {
#ifdef _WIN32
    // High up, away from the executable, its DLLs and the heaps, which must keep room to grow.
    std::uint8_t* base = nullptr;
    // Tries 0x6F0000000000, then 0x700000000000 and so on, stopping at the first address that is
    // granted.
    for (std::uintptr_t at = 0x6F0000000000; base == nullptr && at < 0x7F0000000000; at += 0x10000000000) {
        base = allocateArena(reinterpret_cast<void*>(at));
    }
    if (base == nullptr) throw std::runtime_error("no high address for an isolated arena");
#else
    // Where the system puts it: the sanitizers keep fixed ranges of the address space for themselves.
    std::uint8_t* base = allocateArena(nullptr);
    if (base == nullptr) throw std::runtime_error("no memory for an isolated arena");
#endif
    const auto center = reinterpret_cast<std::uintptr_t>(base);
    // The arena is already mapped here, so the reservations go around it. The min keeps the lower
    // bound from wrapping below zero: a center of 0x50000000 gives 0.
    return CodeArena(base, reserveFreeSpace(center - std::min(center, kSpan), center + kSpan));
}

CodeArena::CodeArena(std::uint8_t* base, std::vector<std::pair<void*, std::size_t>> reservations)
    : base_(base), reservations_(std::move(reservations)) {}

// The source is left with a null base and an empty list, so its destructor releases nothing.
CodeArena::CodeArena(CodeArena&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), reservations_(std::move(other.reservations_)) {}

CodeArena::~CodeArena() {
    for (auto [r, size] : reservations_) release(r, size);
    if (base_ != nullptr) release(base_, kArenaSize);
}

void CodeArena::write(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    write(offset, std::vector<std::uint8_t>(bytes));
}

// The bytes must end within kPage, since what follows is the data area, which is not executable.
void CodeArena::write(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    makeCode(base_, true);
    std::memcpy(base_ + offset, bytes.data(), bytes.size());
    makeCode(base_, false);
#ifdef _WIN32
    // Makes the processor drop instructions it fetched from the old bytes, so a rewritten function
    // runs as new.
    FlushInstructionCache(GetCurrentProcess(), base_ + offset, bytes.size());
#else
    __builtin___clear_cache(reinterpret_cast<char*>(base_ + offset),
                            reinterpret_cast<char*>(base_ + offset + bytes.size()));
#endif
}

// The base cancels out: an instruction ending at 7 and data offset 16 give 4096 + 16 - 7 = 4105.
std::int32_t CodeArena::ripTo(std::size_t instructionEnd, std::size_t dataOffset) const {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(data(dataOffset)) -
                                     reinterpret_cast<std::intptr_t>(code(instructionEnd)));
}

bool CodeArena::codeIsReadOnly() const {
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION mbi;
    return VirtualQuery(base_, &mbi, sizeof mbi) != 0 && mbi.Protect == PAGE_EXECUTE_READ;
#else
    const auto at = reinterpret_cast<std::uintptr_t>(base_);
    for (const Mapping& m : mappings()) {
        // The code page's protection differs from the data's, so it is listed as its own mapping.
        // The fourth letter, private or shared, is left out of the comparison.
        if (at >= m.start && at < m.end) return m.permissions.substr(0, 3) == "r-x";
    }
    return false;
#endif
}

std::vector<std::uint8_t> le32(std::int32_t v) {
    // Shifting the unsigned form gives the two's complement bytes: -2 becomes FE FF FF FF, and
    // 4105 becomes 09 10 00 00.
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

}  // namespace qk::hookkit::testing

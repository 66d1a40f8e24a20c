#include "code_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qk::hookkit::testing {
namespace {

constexpr std::size_t kArenaSize = 64 * 1024;

std::uint8_t* allocateArena(void* at) {
    auto* base =
        static_cast<std::uint8_t*>(VirtualAlloc(at, kArenaSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr) return nullptr;
    std::memset(base, 0xCC, CodeArena::kPage);
    std::memset(base + CodeArena::kPage, 0, kArenaSize - CodeArena::kPage);
    DWORD old = 0;
    VirtualProtect(base, CodeArena::kPage, PAGE_EXECUTE_READ, &old);
    return base;
}

}  // namespace

CodeArena CodeArena::anywhere() {
    auto* base = allocateArena(nullptr);
    if (base == nullptr) throw std::runtime_error("no memory for a code arena");
    return CodeArena(base, {});
}

CodeArena CodeArena::isolated() {
    // High up, away from the executable, its DLLs and the heaps, which must keep room to grow.
    std::uint8_t* base = nullptr;
    for (std::uintptr_t at = 0x6F0000000000; base == nullptr && at < 0x7F0000000000; at += 0x10000000000) {
        base = allocateArena(reinterpret_cast<void*>(at));
    }
    if (base == nullptr) throw std::runtime_error("no high address for an isolated arena");

    std::vector<void*> reservations;
    const auto center = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t span = 0xA0000000;  // 2.5 GB each way
    MEMORY_BASIC_INFORMATION mbi;
    for (std::uintptr_t at = center - span; at < center + span;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionBase = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress);
        const std::uintptr_t regionEnd = regionBase + mbi.RegionSize;
        if (mbi.State == MEM_FREE) {
            // Free regions can reach to the end of the address space: reserve only the part in range.
            const std::uintptr_t from =
                (std::max(regionBase, center - span) + 0xFFFF) & ~std::uintptr_t{0xFFFF};
            const std::uintptr_t to = std::min(regionEnd, center + span);
            if (to > from) {
                if (void* r =
                        VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESERVE, PAGE_NOACCESS)) {
                    reservations.push_back(r);
                }
            }
        }
        at = regionEnd;
    }
    return CodeArena(base, std::move(reservations));
}

CodeArena::CodeArena(std::uint8_t* base, std::vector<void*> reservations)
    : base_(base), reservations_(std::move(reservations)) {}

CodeArena::CodeArena(CodeArena&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), reservations_(std::move(other.reservations_)) {}

CodeArena::~CodeArena() {
    for (void* r : reservations_) VirtualFree(r, 0, MEM_RELEASE);
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

void CodeArena::write(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    write(offset, std::vector<std::uint8_t>(bytes));
}

void CodeArena::write(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    DWORD old = 0;
    VirtualProtect(base_, kPage, PAGE_EXECUTE_READWRITE, &old);
    std::memcpy(base_ + offset, bytes.data(), bytes.size());
    VirtualProtect(base_, kPage, old, &old);
    FlushInstructionCache(GetCurrentProcess(), base_ + offset, bytes.size());
}

std::int32_t CodeArena::ripTo(std::size_t instructionEnd, std::size_t dataOffset) const {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(data(dataOffset)) -
                                     reinterpret_cast<std::intptr_t>(code(instructionEnd)));
}

std::vector<std::uint8_t> le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

}  // namespace qk::hookkit::testing

#include "hookkit/code_memory.h"

#include <algorithm>
#include <utility>

namespace qk::hookkit {
namespace {

constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadable = kExecutable | PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY;

std::uintptr_t alignDown(std::uintptr_t a, std::uintptr_t g) {
    return a - a % g;
}

}  // namespace

VirtualRegion::VirtualRegion(VirtualRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(other.size_) {}

VirtualRegion& VirtualRegion::operator=(VirtualRegion&& other) noexcept {
    if (this != &other) {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
        base_ = std::exchange(other.base_, nullptr);
        size_ = other.size_;
    }
    return *this;
}

VirtualRegion::~VirtualRegion() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

TrampolineSlot::TrampolineSlot(TrampolineSlot&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      block_(std::exchange(other.block_, nullptr)),
      index_(other.index_),
      data_(std::exchange(other.data_, nullptr)) {}

TrampolineSlot& TrampolineSlot::operator=(TrampolineSlot&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = std::exchange(other.pool_, nullptr);
        block_ = std::exchange(other.block_, nullptr);
        index_ = other.index_;
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

TrampolineSlot::~TrampolineSlot() {
    reset();
}

void TrampolineSlot::reset() {
    if (pool_ != nullptr) pool_->release(static_cast<TrampolinePool::Block*>(block_), index_);
    pool_ = nullptr;
    block_ = nullptr;
    data_ = nullptr;
}

void TrampolineSlot::pin() {
    if (block_ != nullptr) static_cast<TrampolinePool::Block*>(block_)->pinned = true;
    // The slot stays marked as used; without a pool to return to it is never handed out again.
    pool_ = nullptr;
}

TrampolinePool::TrampolinePool() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    blockSize_ = info.dwAllocationGranularity;
    minAddress_ = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    maxAddress_ = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
}

TrampolinePool::~TrampolinePool() {
    for (auto& block : blocks_) {
        if (block->pinned) block->region.leak();
    }
}

std::optional<TrampolineSlot> TrampolinePool::allocate(AddressWindow window, std::uintptr_t origin) {
    for (auto& block : blocks_) {
        for (std::size_t i = 0; i < block->used.size(); ++i) {
            std::uint8_t* data = block->region.data() + i * kSlotSize;
            if (!block->used[i] && window.contains(reinterpret_cast<std::uintptr_t>(data))) {
                block->used[i] = true;
                return TrampolineSlot(this, block.get(), i, data);
            }
        }
    }
    // A new block must lie in the window as a whole, so that each of its slots can serve this target.
    if (window.highest < window.lowest + blockSize_ - kSlotSize) return std::nullopt;
    const AddressWindow blockWindow{std::max(window.lowest, minAddress_),
                                    std::min(window.highest - (blockSize_ - kSlotSize), maxAddress_)};
    auto region = reserveNear(blockWindow, origin);
    if (!region) return std::nullopt;
    auto block = std::make_unique<Block>();
    block->region = std::move(*region);
    block->used.reset();
    block->used[0] = true;
    std::uint8_t* data = block->region.data();
    Block* raw = block.get();
    blocks_.push_back(std::move(block));
    return TrampolineSlot(this, raw, 0, data);
}

std::optional<VirtualRegion> TrampolinePool::reserveNear(AddressWindow w, std::uintptr_t origin) const {
    if (w.empty()) return std::nullopt;
    auto tryAt = [&](std::uintptr_t at) -> std::optional<VirtualRegion> {
        void* p = VirtualAlloc(reinterpret_cast<void*>(at), blockSize_, MEM_RESERVE | MEM_COMMIT,
                               PAGE_EXECUTE_READWRITE);
        if (p == nullptr) return std::nullopt;
        return VirtualRegion(p, blockSize_);
    };
    origin = std::clamp(origin, w.lowest, w.highest);
    MEMORY_BASIC_INFORMATION mbi;

    // Downwards from the origin, skipping whole allocations.
    for (std::uintptr_t at = alignDown(origin, blockSize_); at >= w.lowest && at <= w.highest;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
        std::uintptr_t next = 0;
        if (mbi.State == MEM_FREE) {
            if (at + blockSize_ <= regionEnd) {
                if (auto r = tryAt(at)) return r;
            }
            next = at;
        } else {
            next = alignDown(reinterpret_cast<std::uintptr_t>(mbi.AllocationBase), blockSize_);
        }
        if (next < blockSize_) break;
        at = next - blockSize_;
    }
    // Upwards from the origin, skipping whole regions.
    for (std::uintptr_t at = alignDown(origin, blockSize_) + blockSize_; at >= w.lowest && at <= w.highest;) {
        if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) break;
        const auto regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
        if (mbi.State == MEM_FREE && at + blockSize_ <= regionEnd) {
            if (auto r = tryAt(at)) return r;
            at += blockSize_;
        } else {
            at = alignDown(regionEnd + blockSize_ - 1, blockSize_);
        }
    }
    return std::nullopt;
}

void TrampolinePool::release(Block* block, std::size_t index) {
    block->used[index] = false;
    if (block->used.none() && !block->pinned) {
        std::erase_if(blocks_, [&](const std::unique_ptr<Block>& b) { return b.get() == block; });
    }
}

std::optional<ScopedProtection> ScopedProtection::make(void* address, std::size_t size, DWORD protection) {
    DWORD previous = 0;
    if (!VirtualProtect(address, size, protection, &previous)) return std::nullopt;
    return ScopedProtection(address, size, protection, previous);
}

ScopedProtection::ScopedProtection(ScopedProtection&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(other.size_),
      applied_(other.applied_),
      previous_(other.previous_) {}

ScopedProtection& ScopedProtection::operator=(ScopedProtection&& other) noexcept {
    if (this != &other) {
        std::swap(address_, other.address_);
        std::swap(size_, other.size_);
        std::swap(applied_, other.applied_);
        std::swap(previous_, other.previous_);
    }
    return *this;
}

ScopedProtection::~ScopedProtection() {
    if (address_ == nullptr) return;
    // Someone else may have changed the protection since; theirs wins.
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(address_, &mbi, sizeof mbi) != 0 && mbi.Protect == applied_) {
        DWORD ignored = 0;
        VirtualProtect(address_, size_, previous_, &ignored);
    }
}

bool isExecutableAddress(const void* address) {
    MEMORY_BASIC_INFORMATION mbi;
    if (address == nullptr || VirtualQuery(address, &mbi, sizeof mbi) == 0) return false;
    return mbi.State == MEM_COMMIT && (mbi.Protect & kExecutable) != 0 && (mbi.Protect & PAGE_GUARD) == 0;
}

std::size_t readableBytesAt(const void* address) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(address, &mbi, sizeof mbi) == 0) return 0;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & kReadable) == 0 || (mbi.Protect & PAGE_GUARD) != 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize -
           reinterpret_cast<std::uintptr_t>(address);
}

}  // namespace qk::hookkit

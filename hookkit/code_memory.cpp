/*
 * Carves trampoline slots out of larger blocks allocated near a target address, and makes memory
 * writable for the lifetime of a guard. A handle with a null pointer owns nothing, which is how
 * moves keep cleanup from running twice. A slot keeps raw pointers to its pool and block, so the
 * pool must stay in place and outlive every slot that is not pinned. The pool takes no lock of its
 * own, so its callers must not use it concurrently.
 */
#include "hookkit/code_memory.h"

#include <algorithm>
#include <utility>

namespace qk::hookkit {

CodeRegion::CodeRegion(CodeRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(other.size_) {}

CodeRegion& CodeRegion::operator=(CodeRegion&& other) noexcept {
    if (this != &other) {
        if (base_ != nullptr) os::release(base_, size_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = other.size_;
    }
    return *this;
}

CodeRegion::~CodeRegion() {
    if (base_ != nullptr) os::release(base_, size_);
}

TrampolineSlot::TrampolineSlot(TrampolineSlot&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      block_(std::exchange(other.block_, nullptr)),
      index_(other.index_),
      data_(std::exchange(other.data_, nullptr)) {}

TrampolineSlot& TrampolineSlot::operator=(TrampolineSlot&& other) noexcept {
    if (this != &other) {
        // The current slot goes back first; otherwise it would stay marked as used.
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
    // The mark tells the pool's destructor to leak the whole block, neighbouring slots included.
    if (block_ != nullptr) static_cast<TrampolinePool::Block*>(block_)->pinned = true;
    // The slot stays marked as used; without a pool to return to it is never handed out again.
    pool_ = nullptr;
}

TrampolinePool::TrampolinePool() {
    const os::AddressSpace space = os::addressSpace();
    blockSize_ = space.granularity;
    minAddress_ = space.lowest;
    maxAddress_ = space.highest;
}

TrampolinePool::~TrampolinePool() {
    // This has to happen here, because blocks_ and the regions in it are destroyed right after
    // this body.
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
    // The upper bound limits the block's base so that its last slot still starts inside the
    // window. If a block were 0x10000 bytes and a slot 0x40, the last slot would start at 0xFFC0,
    // so a window ending at 0x7FFF0000 would allow bases up to 0x7FFE0040.
    const AddressWindow blockWindow{std::max(window.lowest, minAddress_),
                                    std::min(window.highest - (blockSize_ - kSlotSize), maxAddress_)};
    if (blockWindow.empty()) return std::nullopt;
    void* memory = os::allocateNear(blockWindow.lowest, blockWindow.highest, origin, blockSize_);
    if (memory == nullptr) return std::nullopt;
    // The region owns the memory from here on, so it is released if a later allocation throws.
    CodeRegion region(memory, blockSize_);
    auto block = std::make_unique<Block>();
    block->region = std::move(region);
    block->used.reset();
    block->used[0] = true;
    std::uint8_t* data = block->region.data();
    // Taken before the move empties the pointer; the Block keeps its heap address when blocks_
    // grows.
    Block* raw = block.get();
    blocks_.push_back(std::move(block));
    return TrampolineSlot(this, raw, 0, data);
}

void TrampolinePool::release(Block* block, std::size_t index) {
    block->used[index] = false;
    // Erasing destroys the Block and its region, so `block` must not be used after this.
    if (block->used.none() && !block->pinned) {
        std::erase_if(blocks_, [&](const std::unique_ptr<Block>& b) { return b.get() == block; });
    }
}

std::optional<ScopedProtection> ScopedProtection::make(void* address, std::size_t size) {
    os::Protection applied = 0;
    os::Protection previous = 0;
    if (!os::makeWritable(address, size, applied, previous)) return std::nullopt;
    return ScopedProtection(address, size, applied, previous);
}

ScopedProtection::ScopedProtection(ScopedProtection&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(other.size_),
      applied_(other.applied_),
      previous_(other.previous_) {}

ScopedProtection& ScopedProtection::operator=(ScopedProtection&& other) noexcept {
    if (this != &other) {
        // Swapping hands the old range to `other`, whose destructor then restores its protection.
        std::swap(address_, other.address_);
        std::swap(size_, other.size_);
        std::swap(applied_, other.applied_);
        std::swap(previous_, other.previous_);
    }
    return *this;
}

ScopedProtection::~ScopedProtection() {
    if (address_ != nullptr) os::restoreProtection(address_, size_, applied_, previous_);
}

}  // namespace qk::hookkit

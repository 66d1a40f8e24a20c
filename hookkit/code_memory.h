#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hookkit/os.h"
#include "hookkit/prologue_relocator.h"

namespace qk::hookkit {

/// Bytes of one trampoline slot: a relay jump to the detour, then the relocated prologue.
inline constexpr std::size_t kSlotSize = 256;

/// Code memory from os::allocateNear, given back when the owner goes.
class CodeRegion {
public:
    CodeRegion() = default;
    CodeRegion(void* base, std::size_t size) : base_(base), size_(size) {}
    CodeRegion(CodeRegion&& other) noexcept;
    CodeRegion& operator=(CodeRegion&& other) noexcept;
    CodeRegion(const CodeRegion&) = delete;
    CodeRegion& operator=(const CodeRegion&) = delete;
    ~CodeRegion();

    [[nodiscard]] std::uint8_t* data() const { return static_cast<std::uint8_t*>(base_); }
    [[nodiscard]] std::size_t size() const { return size_; }
    /// Forgets the memory without freeing it: code outside our control may still jump into it.
    void leak() { base_ = nullptr; }

private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
};

class TrampolinePool;

/// One trampoline slot, handed back to its pool when the owner goes.
class TrampolineSlot {
public:
    TrampolineSlot() = default;
    TrampolineSlot(TrampolineSlot&& other) noexcept;
    TrampolineSlot& operator=(TrampolineSlot&& other) noexcept;
    TrampolineSlot(const TrampolineSlot&) = delete;
    TrampolineSlot& operator=(const TrampolineSlot&) = delete;
    ~TrampolineSlot();

    [[nodiscard]] std::uint8_t* data() const { return data_; }
    [[nodiscard]] std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(data_); }
    [[nodiscard]] bool contains(std::uintptr_t a) const {
        return a >= address() && a < address() + kSlotSize;
    }
    /// Keeps the slot (and its block) allocated for the rest of the process.
    void pin();

private:
    friend class TrampolinePool;
    TrampolineSlot(TrampolinePool* pool, void* block, std::size_t index, std::uint8_t* data)
        : pool_(pool), block_(block), index_(index), data_(data) {}
    void reset();

    TrampolinePool* pool_ = nullptr;
    void* block_ = nullptr;
    std::size_t index_ = 0;
    std::uint8_t* data_ = nullptr;
};

/// Executable memory for trampolines, carved from 64 KB blocks placed near the code they serve. Blocks
/// are executable from the start: no protection change is ever needed to run a trampoline.
class TrampolinePool {
public:
    TrampolinePool();
    TrampolinePool(const TrampolinePool&) = delete;
    TrampolinePool& operator=(const TrampolinePool&) = delete;
    ~TrampolinePool();

    /// A free slot whose start lies in `window`, searching outwards from `origin` for free address space
    /// when no existing block fits. Nothing when the window holds no free memory.
    [[nodiscard]] std::optional<TrampolineSlot> allocate(AddressWindow window, std::uintptr_t origin);

private:
    friend class TrampolineSlot;
    struct Block {
        CodeRegion region;
        std::bitset<64 * 1024 / kSlotSize> used;
        bool pinned = false;
    };
    void release(Block* block, std::size_t index);

    std::size_t blockSize_ = 64 * 1024;
    std::uintptr_t minAddress_ = 0;
    std::uintptr_t maxAddress_ = 0;
    std::vector<std::unique_ptr<Block>> blocks_;
};

/// Code made writable, put back on destruction if the protection is still the one we set.
class ScopedProtection {
public:
    /// Makes [address, address + size) writable and executable; nothing when the system refuses.
    [[nodiscard]] static std::optional<ScopedProtection> make(void* address, std::size_t size);
    ScopedProtection(ScopedProtection&& other) noexcept;
    ScopedProtection& operator=(ScopedProtection&& other) noexcept;
    ScopedProtection(const ScopedProtection&) = delete;
    ScopedProtection& operator=(const ScopedProtection&) = delete;
    ~ScopedProtection();

private:
    ScopedProtection(void* address, std::size_t size, os::Protection applied, os::Protection previous)
        : address_(address), size_(size), applied_(applied), previous_(previous) {}
    void* address_ = nullptr;
    std::size_t size_ = 0;
    os::Protection applied_ = 0;
    os::Protection previous_ = 0;
};

}  // namespace qk::hookkit

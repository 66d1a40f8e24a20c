#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "hookkit/code_memory.h"
#include "hookkit/min_hook.h"
#include "hookkit/prologue_relocator.h"
#include "platform/result.h"

namespace qk::hookkit {

/// Why a hook could not be made, and the address of the instruction at fault when there is one.
struct HookError {
    MH_STATUS status;
    std::uintptr_t address;
};

/// One inline hook: the trampoline that runs the target's displaced instructions and the jump written
/// over the target's first bytes. Writing and restoring that jump needs the target writable and the
/// other threads frozen; callers batch those around several hooks. If the hook is still in place or
/// still reachable when destroyed, the destructor does that work itself.
class InlineHook {
public:
    /// Decodes the target, finds trampoline memory and builds the trampoline; the target is not touched.
    [[nodiscard]] static Result<std::unique_ptr<InlineHook>, HookError> create(void* target, void* detour,
                                                                               TrampolinePool& pool);
    InlineHook(const InlineHook&) = delete;
    InlineHook& operator=(const InlineHook&) = delete;
    ~InlineHook();

    [[nodiscard]] void* target() const { return reinterpret_cast<void*>(target_); }
    /// Calling this runs the target's original code.
    [[nodiscard]] void* trampoline() const { return slot_.data() + codeOffset_; }
    [[nodiscard]] bool enabled() const { return enabled_; }
    /// The bytes the jump covers, for the caller's protection change.
    [[nodiscard]] std::size_t patchSize() const { return patchSize_; }

    /// Writes the jump. Needs the target writable and the other threads frozen.
    void writePatch();
    /// Writes the original bytes back if the jump there is still ours; false when someone has written
    /// over it since, in which case it is left alone and the trampoline is kept for good.
    [[nodiscard]] bool restoreOriginal();
    /// Where a thread standing at `ip` must go once the jump is written: threads inside the displaced
    /// instructions continue in their copies.
    [[nodiscard]] bool ipAfterPatch(std::uintptr_t ip, std::uintptr_t& moved) const;
    /// Where a thread standing at `ip` must go before the trampoline memory is given back.
    [[nodiscard]] bool ipBeforeRelease(std::uintptr_t ip, std::uintptr_t& moved) const;
    /// True once the jump has been written at least once: a detour may then have loaded the trampoline's
    /// address and still call it after the hook is gone.
    [[nodiscard]] bool everEnabled() const { return everEnabled_; }
    /// Keeps the trampoline's memory for the rest of the process.
    void keepTrampoline() { slot_.pin(); }
    /// Records that no thread can be inside the trampoline any more (the caller moved them out).
    void markEvacuated() { evacuated_ = true; }
    /// True when no thread can be inside the trampoline: it was never patched in, or was evacuated since.
    [[nodiscard]] bool evacuated() const { return evacuated_; }

private:
    InlineHook() = default;

    std::uintptr_t target_ = 0;
    TrampolineSlot slot_;
    std::size_t codeOffset_ = 0;  // where the relocated code starts in the slot, after the relay
    Trampoline trampoline_;
    std::size_t overwrittenEnd_ = 0;
    std::size_t patchSize_ = 0;
    std::array<std::uint8_t, kFarPatchSize> original_{};
    std::array<std::uint8_t, kFarPatchSize> patch_{};
    bool enabled_ = false;
    bool everEnabled_ = false;
    bool evacuated_ = true;  // no thread can have entered a trampoline that was never patched in
};

}  // namespace qk::hookkit

#include "hookkit/inline_hook.h"

#include <algorithm>
#include <cstring>

#include "hookkit/os.h"
#include "hookkit/thread_freezer.h"

namespace qk::hookkit {
namespace {

// The near layout: a 14-byte relay to the detour at the start of the slot, because the 5-byte jump at
// the target only reaches 2 GB and the detour usually lives in a DLL further away.
constexpr std::size_t kRelaySize = 16;

Unexpected<HookError> failure(MH_STATUS status, std::uintptr_t address) {
    return Unexpected(HookError{status, address});
}

Unexpected<HookError> failure(const RelocationError& error) {
    return failure(MH_ERROR_UNSUPPORTED_FUNCTION, error.address);
}

}  // namespace

Result<std::unique_ptr<InlineHook>, HookError> InlineHook::create(void* target, void* detour,
                                                                  TrampolinePool& pool) {
    const auto targetAddress = reinterpret_cast<std::uintptr_t>(target);
    if (!os::isExecutable(target) || !os::isExecutable(detour))
        return failure(MH_ERROR_NOT_EXECUTABLE, targetAddress);
    std::array<std::uint8_t, kMaxPrologueBytes> code{};
    const std::size_t readable = std::min(code.size(), os::readableBytesAt(target));
    std::memcpy(code.data(), target, readable);
    const std::span<const std::uint8_t> bytes(code.data(), readable);

    std::unique_ptr<InlineHook> hook(new InlineHook());
    hook->target_ = targetAddress;

    // Plan everything before any byte of the target changes: decode, find memory, build.
    auto nearPlan = analyzePrologue(bytes, targetAddress, kNearPatchSize);
    if (!nearPlan) return failure(nearPlan.error());
    if (auto slot = pool.allocate(nearWindow(nearPlan.value(), kSlotSize), targetAddress)) {
        auto built = buildTrampoline(nearPlan.value(), slot->address() + kRelaySize);
        if (!built) return failure(built.error());
        encodeAbsoluteJump(reinterpret_cast<std::uintptr_t>(detour),
                           std::span<std::uint8_t, 14>(slot->data(), 14));
        if (!encodeNearJump(targetAddress, slot->address(),
                            std::span<std::uint8_t, 5>(hook->patch_.data(), 5))) {
            return failure(MH_ERROR_MEMORY_ALLOC, targetAddress);
        }
        hook->slot_ = std::move(*slot);
        hook->codeOffset_ = kRelaySize;
        hook->trampoline_ = built.value();
        hook->overwrittenEnd_ = nearPlan.value().overwrittenEnd;
        hook->patchSize_ = kNearPatchSize;
    } else {
        // No free memory within 2 GB: jump straight to the detour with an absolute jump, which needs
        // more of the prologue and leaves no RIP-relative operand in reach.
        auto farPlan = analyzePrologue(bytes, targetAddress, kFarPatchSize);
        if (!farPlan) return failure(farPlan.error());
        if (farPlan.value().ripCount != 0) return failure(MH_ERROR_MEMORY_ALLOC, targetAddress);
        auto anywhere = pool.allocate(AddressWindow{0, ~std::uintptr_t{0}}, targetAddress);
        if (!anywhere) return failure(MH_ERROR_MEMORY_ALLOC, targetAddress);
        auto built = buildTrampoline(farPlan.value(), anywhere->address());
        if (!built) return failure(built.error());
        encodeAbsoluteJump(reinterpret_cast<std::uintptr_t>(detour),
                           std::span<std::uint8_t, 14>(hook->patch_));
        hook->slot_ = std::move(*anywhere);
        hook->codeOffset_ = 0;
        hook->trampoline_ = built.value();
        hook->overwrittenEnd_ = farPlan.value().overwrittenEnd;
        hook->patchSize_ = kFarPatchSize;
    }
    std::memcpy(hook->slot_.data() + hook->codeOffset_, hook->trampoline_.code.data(),
                hook->trampoline_.size);
    std::memcpy(hook->original_.data(), target, hook->patchSize_);
    os::flushInstructionCache(hook->slot_.data(), kSlotSize);
    return hook;
}

InlineHook::~InlineHook() {
    if (!slot_.data() || (!enabled_ && evacuated_)) return;
    // Safety net for a hook destroyed without the kit's batch teardown.
    try {
        auto protection = ScopedProtection::make(target(), patchSize_);
        ThreadFreezer freezer;
        if (enabled_ && (!protection || !restoreOriginal())) {
            slot_.pin();
            return;
        }
        freezer.moveInstructionPointers(
            [&](std::uintptr_t ip, std::uintptr_t& moved) { return ipBeforeRelease(ip, moved); });
        os::flushInstructionCache(target(), patchSize_);
    } catch (...) {
        // Without memory to freeze the threads the trampoline cannot be proven idle: keep it for good.
        slot_.pin();
    }
}

void InlineHook::writePatch() {
    std::memcpy(target(), patch_.data(), patchSize_);
    enabled_ = true;
    everEnabled_ = true;
    evacuated_ = false;
}

bool InlineHook::restoreOriginal() {
    if (std::memcmp(target(), patch_.data(), patchSize_) != 0) {
        // Another hooking tool has chained over our jump and may still jump into our trampoline.
        slot_.pin();
        return false;
    }
    std::memcpy(target(), original_.data(), patchSize_);
    enabled_ = false;
    return true;
}

bool InlineHook::ipAfterPatch(std::uintptr_t ip, std::uintptr_t& moved) const {
    // A thread exactly at the target runs the new jump into the detour, as any later caller would.
    if (ip <= target_ || ip >= target_ + overwrittenEnd_) return false;
    std::size_t offset = 0;
    if (!trampoline_.trampolineOffsetFor(ip - target_, offset)) return false;
    moved = reinterpret_cast<std::uintptr_t>(trampoline()) + offset;
    return true;
}

bool InlineHook::ipBeforeRelease(std::uintptr_t ip, std::uintptr_t& moved) const {
    if (!slot_.contains(ip)) return false;
    const std::uintptr_t code = reinterpret_cast<std::uintptr_t>(trampoline());
    if (ip < code) {
        moved = target_;  // in the relay: the call had not reached the detour yet
        return true;
    }
    std::size_t offset = 0;
    if (!trampoline_.targetOffsetFor(ip - code, offset)) return false;
    moved = target_ + offset;
    return true;
}

}  // namespace qk::hookkit

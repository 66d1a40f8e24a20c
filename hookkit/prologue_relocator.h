#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hookkit/instruction_decoder.h"
#include "platform/result.h"

namespace qk::hookkit {

/// Bytes of the `jmp rel32` written at a target whose trampoline area lies within +-2 GB.
inline constexpr std::size_t kNearPatchSize = 5;
/// Bytes of the `jmp [rip+0]` plus 8-byte address written when no memory is near the target.
inline constexpr std::size_t kFarPatchSize = 14;
/// Longest trampoline code the kit ever builds: every copied byte of a 28-byte window turned into
/// expanded branches, plus the jump back.
inline constexpr std::size_t kMaxTrampolineSize = 240;
/// Most instructions a prologue can hold: two patches' worth of one-byte instructions.
inline constexpr std::size_t kMaxPrologueInstructions = 32;
/// Most bytes a patch can displace: the far patch plus the rest of a maximal instruction it cuts.
inline constexpr std::size_t kMaxPrologueBytes = kFarPatchSize + 15;

/// Why a prologue cannot be moved into a trampoline.
enum class RelocationFailure : std::uint8_t {
    undecodable,         ///< bytes that are not a valid instruction, or run past readable memory
    unsupportedBranch,   ///< LOOP/JrCXZ/XBEGIN, whose short forms have no wide equivalent
    unsupportedOperand,  ///< an EIP-relative operand, whose address wraps at 4 GB
    branchIntoPatch,     ///< a copied branch lands in the overwritten bytes but not on a copied instruction
    functionTooShort,    ///< the function ends before the patch does and what follows is not padding
    ripOutOfReach,       ///< a RIP-relative operand would be more than 2 GB from its new place
    trampolineTooLarge,  ///< the expanded code would not fit a trampoline slot
};

/// A failure and the address of the instruction that caused it.
struct RelocationError {
    RelocationFailure kind;
    std::uintptr_t address;
};

/// A value, or why the prologue cannot be relocated.
template <class T>
using Relocation = Result<T, RelocationError>;

/// One instruction of the prologue and where it sat in the original code.
struct PrologueInstruction {
    std::uint8_t offset = 0;  ///< from the target address
    Instruction insn;
};

/// What the patch at `target` displaces, decoded and checked, before any memory is chosen.
struct Prologue {
    std::uintptr_t target = 0;
    std::size_t patchSize = 0;
    /// Bytes [0, overwrittenEnd) of the target no longer hold their code once patched: the patch itself
    /// and the tail of the last instruction it cuts.
    std::size_t overwrittenEnd = 0;
    /// Where execution resumes in the original code after the trampoline; 0 when the copied code
    /// never falls through (it ends in a return or jump).
    std::size_t resumeOffset = 0;
    /// The original bytes [0, overwrittenEnd): what the trampoline copies and disabling writes back.
    std::array<std::uint8_t, kMaxPrologueBytes> bytes{};
    std::array<PrologueInstruction, kMaxPrologueInstructions> instructions{};
    std::size_t count = 0;
    /// Absolute addresses of RIP-relative memory operands: the trampoline must stay within 2 GB of each.
    std::array<std::uintptr_t, kMaxPrologueInstructions> ripTargets{};
    std::size_t ripCount = 0;
};

/// Decodes the code at `target` (`code` holds its readable bytes) and decides which instructions a
/// patch of `patchSize` bytes displaces.
[[nodiscard]] Relocation<Prologue> analyzePrologue(std::span<const std::uint8_t> code, std::uintptr_t target,
                                                   std::size_t patchSize);

/// An inclusive range of start addresses for a block of memory.
struct AddressWindow {
    std::uintptr_t lowest = 0;
    std::uintptr_t highest = 0;
    [[nodiscard]] bool empty() const { return lowest > highest; }
    [[nodiscard]] bool contains(std::uintptr_t a) const { return a >= lowest && a <= highest; }
};

/// Start addresses from which `size` bytes can reach the target and every RIP-relative operand of the
/// prologue with 32-bit displacements.
[[nodiscard]] AddressWindow nearWindow(const Prologue& prologue, std::size_t size);

/// A trampoline's code and how its instructions correspond to the original ones.
struct Trampoline {
    /// One spot where a thread may stand in the trampoline and the original offset that does the same
    /// remaining work.
    struct Mapping {
        std::uint8_t trampolineOffset;
        std::uint8_t targetOffset;
    };
    std::array<std::uint8_t, kMaxTrampolineSize> code{};
    std::size_t size = 0;
    std::array<Mapping, kMaxPrologueInstructions * 2 + 1> map{};
    std::size_t mapCount = 0;

    /// The trampoline offset a thread standing at `targetOffset` of the original code continues at.
    [[nodiscard]] bool trampolineOffsetFor(std::size_t targetOffset, std::size_t& trampolineOffset) const;
    /// The original offset a thread standing at `trampolineOffset` continues at.
    [[nodiscard]] bool targetOffsetFor(std::size_t trampolineOffset, std::size_t& targetOffset) const;
};

/// Builds the trampoline for `prologue` to run at address `where`: the displaced instructions, relocated,
/// then a jump back to the rest of the original code.
[[nodiscard]] Relocation<Trampoline> buildTrampoline(const Prologue& prologue, std::uintptr_t where);

/// `jmp rel32` from `from` to `to`; false when out of reach.
[[nodiscard]] bool encodeNearJump(std::uintptr_t from, std::uintptr_t to, std::span<std::uint8_t, 5> out);
/// `jmp [rip+0]` followed by the 8-byte address `to`.
void encodeAbsoluteJump(std::uintptr_t to, std::span<std::uint8_t, 14> out);

}  // namespace qk::hookkit

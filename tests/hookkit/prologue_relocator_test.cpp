#include "hookkit/prologue_relocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qk::hookkit {
namespace {

constexpr std::uintptr_t kTarget = 0x140001000;
constexpr std::uintptr_t kNear = kTarget + 0x10000;
constexpr std::uintptr_t kFar = kTarget + 0x300000000;

// Where each control transfer of the built trampoline goes, read back with the decoder: a relocation
// that miscalculates a displacement shows up as a wrong address here.
struct Transfer {
    std::size_t offset;
    std::uintptr_t destination;
};

std::vector<Transfer> transfersOf(const Trampoline& t, std::uintptr_t where) {
    std::vector<Transfer> out;
    for (std::size_t pos = 0; pos < t.size;) {
        Instruction insn;
        const std::span<const std::uint8_t> rest(t.code.data() + pos, t.size - pos);
        if (decodeInstruction(rest, insn) != DecodeStatus::ok) {
            ADD_FAILURE() << "undecodable trampoline byte at " << pos;
            return out;
        }
        const std::uintptr_t next = where + pos + insn.length;
        if (insn.flow == Flow::conditionalBranch || insn.flow == Flow::jump || insn.flow == Flow::call) {
            out.push_back({pos, next + static_cast<std::intptr_t>(insn.branchDisplacement)});
        } else if (insn.ripRelative && insn.map == OpcodeMap::primary && insn.opcode == 0xFF) {
            std::int32_t disp;
            std::memcpy(&disp, rest.data() + insn.dispOffset, 4);
            std::uint64_t slot;
            const std::size_t slotPos = pos + insn.length + disp;
            std::memcpy(&slot, t.code.data() + slotPos, 8);
            out.push_back({pos, slot});
            if (insn.modrmReg() == 4) {  // jmp [rip+0]: the address follows, skip it
                pos = slotPos + 8;
                continue;
            }
        }
        pos += insn.length;
        // call [rip+2]; jmp +8; dq: skip the address the short jump hops over.
        if (insn.map == OpcodeMap::primary && insn.opcode == 0xEB && insn.branchDisplacement == 8) pos += 8;
    }
    return out;
}

Prologue analyzeOk(const std::vector<std::uint8_t>& code, std::size_t patchSize = kNearPatchSize) {
    auto r = analyzePrologue(code, kTarget, patchSize);
    if (!r.has_value()) ADD_FAILURE() << "analysis failed: kind " << int(r.error().kind);
    return r.has_value() ? r.value() : Prologue{};
}

Trampoline buildOk(const Prologue& p, std::uintptr_t where) {
    auto r = buildTrampoline(p, where);
    if (!r.has_value()) ADD_FAILURE() << "build failed: kind " << int(r.error().kind);
    return r.has_value() ? r.value() : Trampoline{};
}

TEST(PrologueRelocator, CopiesWholeInstructionsAndJumpsBack) {
    // mov [rsp+8], rbx; push rdi; sub rsp, 0x20; mov rdi, rcx; xor eax, eax
    const std::vector<std::uint8_t> code = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83,
                                            0xEC, 0x20, 0x48, 0x8B, 0xF9, 0x33, 0xC0};
    const Prologue p = analyzeOk(code);
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.overwrittenEnd, 5u);
    EXPECT_EQ(p.resumeOffset, 5u);

    for (std::uintptr_t where : {kNear, kFar}) {
        const Trampoline t = buildOk(p, where);
        EXPECT_EQ(0, std::memcmp(t.code.data(), code.data(), 5));
        const auto transfers = transfersOf(t, where);
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers[0].destination, kTarget + 5);
    }
    // The far patch takes 14 bytes: the cut instruction's tail moves along.
    const Prologue far = analyzeOk(code, kFarPatchSize);
    EXPECT_EQ(far.overwrittenEnd, 15u);
    EXPECT_EQ(far.count, 5u);
}

TEST(PrologueRelocator, RipRelativeOperandKeepsItsAddress) {
    // add dword [rip+0x100], 1 (immediate after the displacement); mov eax, [rip-0x20]
    const std::vector<std::uint8_t> code = {0x83, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01,
                                            0x8B, 0x05, 0xE0, 0xFF, 0xFF, 0xFF, 0xC3};
    const Prologue p = analyzeOk(code, kFarPatchSize);
    ASSERT_EQ(p.ripCount, 2u);
    EXPECT_EQ(p.ripTargets[0], kTarget + 7 + 0x100);
    EXPECT_EQ(p.ripTargets[1], kTarget + 13 - 0x20);

    const Trampoline t = buildOk(p, kNear);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& pi = p.instructions[i];
        std::size_t at = 0;
        ASSERT_TRUE(t.trampolineOffsetFor(pi.offset, at));
        std::int32_t disp;
        std::memcpy(&disp, t.code.data() + at + pi.insn.dispOffset, 4);
        EXPECT_EQ(kNear + at + pi.insn.length + disp, p.ripTargets[i]);
    }

    // The memory chosen must keep both operands within 2 GB; elsewhere the build refuses.
    const AddressWindow w = nearWindow(p, 256);
    EXPECT_TRUE(w.contains(kNear));
    EXPECT_FALSE(w.contains(kFar));
    const auto far = buildTrampoline(p, kFar);
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(far.error().kind, RelocationFailure::ripOutOfReach);
    EXPECT_EQ(far.error().address, kTarget);
}

TEST(PrologueRelocator, WidensShortAndConditionalBranches) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uintptr_t destination;
    } const cases[] = {
        {"test ecx,ecx; jz +0x20", {0x85, 0xC9, 0x74, 0x20, 0x90, 0x90}, kTarget + 4 + 0x20},
        {"test ecx,ecx; jnz rel32 -0x100",
         {0x85, 0xC9, 0x0F, 0x85, 0x00, 0xFF, 0xFF, 0xFF},
         kTarget + 8 - 0x100},
        {"call rel32", {0xE8, 0x00, 0x10, 0x00, 0x00, 0xC3}, kTarget + 5 + 0x1000},
        {"jmp rel8 (ends the function)", {0xEB, 0x40, 0xCC, 0xCC, 0xCC}, kTarget + 2 + 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Prologue p = analyzeOk(c.code);
        for (std::uintptr_t where : {kNear, kFar}) {
            const Trampoline t = buildOk(p, where);
            // Far forms add hops of their own; the original destination must be among the transfers.
            const auto transfers = transfersOf(t, where);
            EXPECT_TRUE(std::any_of(transfers.begin(), transfers.end(),
                                    [&](const Transfer& x) { return x.destination == c.destination; }));
        }
    }

    // Far from the target a Jcc becomes an inverted Jcc over an absolute jump; a thread stopped on either
    // half maps back to the original Jcc.
    const Prologue p = analyzeOk(cases[0].code);
    const Trampoline t = buildOk(p, kFar);
    EXPECT_EQ(t.code[2], 0x75);  // jnz over the absolute jump
    std::size_t original = 0;
    ASSERT_TRUE(t.targetOffsetFor(4, original));
    EXPECT_EQ(original, 2u);
}

TEST(PrologueRelocator, CallReturnsIntoTheTrampolineAtTheNextInstruction) {
    const std::vector<std::uint8_t> code = {0xE8, 0x00, 0x10, 0x00, 0x00, 0x83, 0xC0, 0x01, 0xC3};
    const Prologue p = analyzeOk(code);
    const Trampoline t = buildOk(p, kFar);
    // call [rip+2] is 6 bytes; the return lands on the short jump that stands for offset 5.
    std::size_t original = 0;
    ASSERT_TRUE(t.targetOffsetFor(6, original));
    EXPECT_EQ(original, 5u);
    const auto transfers = transfersOf(t, kFar);
    ASSERT_EQ(transfers.size(), 3u);  // the call, the hop over its address, the jump back
    EXPECT_EQ(transfers[0].destination, kTarget + 0x1005);
    EXPECT_EQ(transfers[2].destination, kTarget + 5);
}

TEST(PrologueRelocator, ShortJumpIntoTheCopiedBytesStaysInTheTrampoline) {
    // jmp +1; int3; mov eax, 42; ret -- the jump lands inside the bytes the patch replaces.
    const std::vector<std::uint8_t> code = {0xEB, 0x01, 0xCC, 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    const Prologue p = analyzeOk(code);
    EXPECT_EQ(p.overwrittenEnd, 8u);
    EXPECT_EQ(p.resumeOffset, 8u);
    const Trampoline t = buildOk(p, kFar);
    std::size_t movAt = 0;
    ASSERT_TRUE(t.trampolineOffsetFor(3, movAt));
    const auto transfers = transfersOf(t, kFar);
    ASSERT_GE(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].destination, kFar + movAt);
    EXPECT_EQ(transfers.back().destination, kTarget + 8);

    // A backward loop inside the far patch's bytes is aimed at the copy as well.
    // xor eax,eax; L: inc eax; cmp eax,ecx; jl L; add eax,1000; ret
    const std::vector<std::uint8_t> loop = {0x31, 0xC0, 0xFF, 0xC0, 0x39, 0xC8, 0x7C,
                                            0xFA, 0x05, 0xE8, 0x03, 0x00, 0x00, 0xC3};
    const Prologue lp = analyzeOk(loop, kFarPatchSize);
    const Trampoline lt = buildOk(lp, kNear);
    std::size_t incAt = 0;
    ASSERT_TRUE(lt.trampolineOffsetFor(2, incAt));
    EXPECT_EQ(transfersOf(lt, kNear).at(0).destination, kNear + incAt);
}

TEST(PrologueRelocator, FunctionShorterThanThePatch) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        bool accepted;
        std::size_t failOffset;
    } const cases[] = {
        {"ret then int3 padding", {0x8D, 0x41, 0x01, 0xC3, 0xCC, 0xCC, 0xCC}, true, 0},
        {"ret then nop padding", {0xC3, 0x0F, 0x1F, 0x40, 0x00, 0x55}, true, 0},
        {"ret then the next function", {0x31, 0xC0, 0xC3, 0x55, 0x48, 0x89, 0xE5}, false, 3},
        {"ret then xchg r8d,eax is not a nop", {0x31, 0xC0, 0xC3, 0x41, 0x90}, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = analyzePrologue(c.code, kTarget, kNearPatchSize);
        ASSERT_EQ(r.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(r.value().resumeOffset, 0u);  // nothing to jump back to
            EXPECT_EQ(r.value().overwrittenEnd, kNearPatchSize);
            const Trampoline t = buildOk(r.value(), kNear);
            EXPECT_EQ(t.code[t.size - 1], 0xC3);
        } else {
            EXPECT_EQ(r.error().kind, RelocationFailure::functionTooShort);
            EXPECT_EQ(r.error().address, kTarget + c.failOffset);
        }
    }
}

TEST(PrologueRelocator, RefusesWhatItCannotMove) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        RelocationFailure kind;
        std::size_t offset;
    } const cases[] = {
        {"jrcxz", {0x90, 0xE3, 0x10, 0x90, 0x90, 0x90}, RelocationFailure::unsupportedBranch, 1},
        {"loop", {0xE2, 0xFE, 0x90, 0x90, 0x90}, RelocationFailure::unsupportedBranch, 0},
        {"xbegin", {0xC7, 0xF8, 0, 0, 0, 0}, RelocationFailure::unsupportedBranch, 0},
        {"jump into the middle of a copied instruction",
         {0x74, 0x01, 0xB8, 1, 0, 0, 0},
         RelocationFailure::branchIntoPatch,
         0},
        {"call back into its own prologue",
         {0x90, 0x90, 0xE8, 0xF9, 0xFF, 0xFF, 0xFF},
         RelocationFailure::branchIntoPatch,
         2},
        {"EIP-relative load", {0x67, 0x8B, 0x05, 0, 0, 0, 0}, RelocationFailure::unsupportedOperand, 0},
        {"invalid opcode", {0x90, 0x06, 0x90, 0x90, 0x90}, RelocationFailure::undecodable, 1},
        {"code ends before the patch", {0x48, 0x89, 0x5C}, RelocationFailure::undecodable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = analyzePrologue(c.code, kTarget, kNearPatchSize);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().address, kTarget + c.offset);
    }
}

TEST(PrologueRelocator, JumpEncodings) {
    std::array<std::uint8_t, 5> rel{};
    ASSERT_TRUE(encodeNearJump(kTarget, kNear, rel));
    EXPECT_EQ(rel[0], 0xE9);
    std::int32_t d;
    std::memcpy(&d, rel.data() + 1, 4);
    EXPECT_EQ(kTarget + 5 + d, kNear);
    EXPECT_FALSE(encodeNearJump(kTarget, kFar, rel));

    std::array<std::uint8_t, 14> abs{};
    encodeAbsoluteJump(kFar, abs);
    const std::uint8_t head[6] = {0xFF, 0x25, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(abs.data(), head, 6));
    std::uint64_t a;
    std::memcpy(&a, abs.data() + 6, 8);
    EXPECT_EQ(a, kFar);
}

}  // namespace
}  // namespace qk::hookkit

#include "hookkit/instruction_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace qk::hookkit {
namespace {

struct LengthCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint8_t length;
    bool ripRelative;
    std::uint8_t dispOffset;
};

// Hand-assembled encodings of the forms prologues are made of, plus the rarer prefixes and maps whose
// lengths follow their own rules.
const LengthCase kLengthCases[] = {
    {"push rbx", {0x53}, 1, false, 0},
    {"push r12", {0x41, 0x54}, 2, false, 0},
    {"sub rsp, 0x28", {0x48, 0x83, 0xEC, 0x28}, 4, false, 0},
    {"sub rsp, 0x1000", {0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, 7, false, 0},
    {"mov [rsp+8], rbx", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5, false, 0},
    {"mov rax, [rip+0x10]", {0x48, 0x8B, 0x05, 0x10, 0, 0, 0}, 7, true, 3},
    {"lea rcx, [rip-4]", {0x48, 0x8D, 0x0D, 0xFC, 0xFF, 0xFF, 0xFF}, 7, true, 3},
    {"cmp dword [rip+0], 5", {0x83, 0x3D, 0, 0, 0, 0, 0x05}, 7, true, 2},
    {"mov dword [rip+0], imm32", {0xC7, 0x05, 0, 0, 0, 0, 1, 2, 3, 4}, 10, true, 2},
    {"mov word [rip+0], imm16", {0x66, 0xC7, 0x05, 0, 0, 0, 0, 1, 2}, 9, true, 3},
    {"sib with no base: mov eax, [rax*4+disp32]", {0x8B, 0x04, 0x85, 1, 2, 3, 4}, 7, false, 3},
    {"mov eax, [rbp+0] is not rip-relative", {0x8B, 0x45, 0x00}, 3, false, 2},
    {"mov eax, [r13+0] with REX.B is still mod=1", {0x41, 0x8B, 0x45, 0x00}, 4, false, 3},
    {"mov eax, [rip] with REX.B stays rip-relative", {0x41, 0x8B, 0x05, 0, 0, 0, 0}, 7, true, 3},
    {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, false, 0},
    {"mov ax, imm16", {0x66, 0xB8, 1, 2}, 4, false, 0},
    {"REX.W wins over 66 for immZ", {0x66, 0x48, 0x05, 1, 2, 3, 4}, 7, false, 0},
    {"REX before a legacy prefix is dropped", {0x48, 0x66, 0xB8, 1, 2}, 5, false, 0},
    {"mov al, [moffs64]", {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, 9, false, 0},
    {"mov al, [moffs32] with 67", {0x67, 0xA0, 1, 2, 3, 4}, 6, false, 0},
    {"enter 16, 0", {0xC8, 0x10, 0x00, 0x00}, 4, false, 0},
    {"ret 8", {0xC2, 0x08, 0x00}, 3, false, 0},
    {"test byte [rcx], 1", {0xF6, 0x01, 0x01}, 3, false, 0},
    {"not dword [rcx] has no immediate", {0xF7, 0x11}, 2, false, 0},
    {"test eax, imm32 via F7 /0", {0xF7, 0xC0, 1, 2, 3, 4}, 6, false, 0},
    {"call rel32", {0xE8, 0, 0, 0, 0}, 5, false, 0},
    {"66 call rel32 keeps 32 bits", {0x66, 0xE8, 0, 0, 0, 0}, 6, false, 0},
    {"jz rel8", {0x74, 0x10}, 2, false, 0},
    {"jz rel32", {0x0F, 0x84, 0, 0, 0, 0}, 6, false, 0},
    {"jmp [rip+0]", {0xFF, 0x25, 0, 0, 0, 0}, 6, true, 2},
    {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4, false, 0},
    {"nop word cs:[rax+rax+0]", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, 10, false, 6},
    {"mov cr0 ignores mod", {0x0F, 0x22, 0x05}, 3, false, 0},
    {"pshufd xmm0, xmm1, 0", {0x66, 0x0F, 0x70, 0xC1, 0x00}, 5, false, 0},
    {"roundsd (0F 3A) with imm8", {0x66, 0x0F, 0x3A, 0x0B, 0xC1, 0x04}, 6, false, 0},
    {"pshufb (0F 38) no imm", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5, false, 0},
    {"movaps xmm6, [rip+0]", {0x0F, 0x28, 0x35, 0, 0, 0, 0}, 7, true, 3},
    {"extrq xmm0, 1, 2", {0x66, 0x0F, 0x78, 0xC0, 0x01, 0x02}, 6, false, 0},
    {"3DNow! pfadd", {0x0F, 0x0F, 0xC1, 0x9E}, 4, false, 0},
    {"vzeroupper has no modrm", {0xC5, 0xF8, 0x77}, 3, false, 0},
    {"vmovaps xmm0, [rip+0] (VEX2)", {0xC5, 0xF8, 0x28, 0x05, 0, 0, 0, 0}, 8, true, 4},
    {"vpermq (VEX3 map 3) imm8", {0xC4, 0xE3, 0xFD, 0x00, 0xC1, 0x1B}, 6, false, 0},
    {"vpshufd (VEX map 1) imm8", {0xC5, 0xF9, 0x70, 0xC1, 0x00}, 5, false, 0},
    {"vmovups zmm0, [rax+0x40] (EVEX disp8)", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x40, 0x01}, 7, false, 6},
    {"vmovups zmm0, [rip+0] (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0, 0, 0, 0}, 10, true, 6},
    {"pop qword [rax] (8F /0 is not XOP)", {0x8F, 0x00}, 2, false, 0},
    {"XOP vpcmov", {0x8F, 0xE8, 0x78, 0xA2, 0xC1, 0x20}, 6, false, 0},
    {"lock cmpxchg [rcx], edx", {0xF0, 0x0F, 0xB1, 0x11}, 4, false, 0},
};

TEST(InstructionDecoder, LengthsAndRipRelativeOperands) {
    for (const auto& c : kLengthCases) {
        SCOPED_TRACE(c.what);
        // Trailing bytes must not be eaten: the decoder sees more than the instruction.
        std::vector<std::uint8_t> code = c.bytes;
        code.insert(code.end(), {0xCC, 0xCC, 0xCC, 0xCC});
        Instruction insn;
        ASSERT_EQ(decodeInstruction(code, insn), DecodeStatus::ok);
        EXPECT_EQ(insn.length, c.length);
        EXPECT_EQ(insn.ripRelative, c.ripRelative);
        if (c.dispOffset != 0) {
            EXPECT_EQ(insn.dispOffset, c.dispOffset);
        }
    }
}

TEST(InstructionDecoder, BranchKindsAndDisplacements) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        Flow flow;
        std::int32_t displacement;
    } const cases[] = {
        {{0x74, 0xFE}, Flow::conditionalBranch, -2},
        {{0x0F, 0x8C, 0x10, 0x00, 0x00, 0x00}, Flow::conditionalBranch, 16},
        {{0xEB, 0x05}, Flow::jump, 5},
        {{0xE9, 0x00, 0x01, 0x00, 0x00}, Flow::jump, 256},
        {{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, Flow::call, -5},
        {{0xE3, 0x02}, Flow::loopBranch, 2},
        {{0xE2, 0xFE}, Flow::loopBranch, -2},
        {{0xC7, 0xF8, 0x00, 0x00, 0x00, 0x00}, Flow::transactionBegin, 0},
        {{0xC3}, Flow::returns, 0},
        {{0xC2, 0x10, 0x00}, Flow::returns, 0},
        {{0xFF, 0xE0}, Flow::indirectJump, 0},
        {{0xFF, 0x25, 0, 0, 0, 0}, Flow::indirectJump, 0},
        {{0xFF, 0xD0}, Flow::sequential, 0},  // call rax returns to the next instruction
        {{0x0F, 0x0B}, Flow::trap, 0},
    };
    for (const auto& c : cases) {
        Instruction insn;
        ASSERT_EQ(decodeInstruction(c.bytes, insn), DecodeStatus::ok);
        EXPECT_EQ(insn.length, c.bytes.size());
        EXPECT_EQ(insn.flow, c.flow);
        EXPECT_EQ(insn.branchDisplacement, c.displacement);
    }
}

TEST(InstructionDecoder, RejectsInvalidAndTruncatedInput) {
    Instruction insn;
    const std::vector<std::vector<std::uint8_t>> invalid = {
        {0x06},                    // push es: gone in 64-bit mode
        {0x9A, 0, 0, 0, 0, 0, 0},  // far call absolute
        {0xD4, 0x0A},              // aam
        {0x48, 0xC5, 0xF8, 0x77},  // REX before VEX
    };
    for (const auto& bytes : invalid) EXPECT_EQ(decodeInstruction(bytes, insn), DecodeStatus::invalid);

    // Fourteen prefixes and a NOP are the longest legal instruction; one more prefix is not.
    std::vector<std::uint8_t> padded(14, 0x66);
    padded.push_back(0x90);
    ASSERT_EQ(decodeInstruction(padded, insn), DecodeStatus::ok);
    EXPECT_EQ(insn.length, 15);
    padded.insert(padded.begin(), 0x66);
    EXPECT_EQ(decodeInstruction(padded, insn), DecodeStatus::invalid);

    const std::vector<std::vector<std::uint8_t>> truncated = {
        {},           {0x48}, {0x48, 0x8B}, {0x48, 0x8B, 0x05, 0, 0},
        {0xE8, 0, 0}, {0x0F}, {0xC4, 0xE3}, {0x62, 0xF1, 0x7C},
    };
    for (const auto& bytes : truncated) EXPECT_EQ(decodeInstruction(bytes, insn), DecodeStatus::truncated);
}

}  // namespace
}  // namespace qk::hookkit

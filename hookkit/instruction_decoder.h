#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qk::hookkit {

/// Opcode tables an instruction can come from, after its escape bytes or VEX/EVEX/XOP prefix.
enum class OpcodeMap : std::uint8_t {
    primary,   ///< one-byte opcodes
    map0F,     ///< 0F xx (and VEX/EVEX map 1)
    map0F38,   ///< 0F 38 xx (and VEX/EVEX map 2)
    map0F3A,   ///< 0F 3A xx (and VEX/EVEX map 3)
    evexMap5,  ///< EVEX map 5
    evexMap6,  ///< EVEX map 6
    xop8,      ///< XOP map 8
    xop9,      ///< XOP map 9
    xopA,      ///< XOP map 10
    amd3DNow,  ///< 0F 0F modrm imm8, the real opcode in the trailing byte
};

/// How an instruction changes the flow of control, as far as moving it elsewhere is concerned.
enum class Flow : std::uint8_t {
    sequential,         ///< falls through to the next instruction
    conditionalBranch,  ///< Jcc rel8/rel32
    jump,               ///< JMP rel8/rel32
    call,               ///< CALL rel32
    loopBranch,         ///< LOOP/LOOPcc/JrCXZ rel8: cannot be widened in place
    transactionBegin,   ///< XBEGIN rel32
    returns,            ///< RET/RETF/IRET
    indirectJump,       ///< JMP r/m (a tail call through a pointer)
    trap,               ///< UD2: execution never continues after it
};

/// One decoded x86-64 instruction: its length and the parts a relocator needs.
struct Instruction {
    std::uint8_t length = 0;
    std::uint8_t opcodeOffset = 0;  ///< offset of the opcode byte
    std::uint8_t dispOffset = 0;    ///< offset of the displacement, valid when dispSize != 0
    std::uint8_t dispSize = 0;
    std::uint8_t immOffset =
        0;  ///< offset of the immediate (or branch displacement), valid when immSize != 0
    std::uint8_t immSize = 0;
    OpcodeMap map = OpcodeMap::primary;
    std::uint8_t opcode = 0;
    std::uint8_t modrm = 0;  ///< valid when hasModrm
    std::uint8_t rex = 0;    ///< the REX byte in effect, 0 when none
    bool hasModrm = false;
    bool ripRelative = false;    ///< a memory operand addressed relative to the next instruction
    bool addressSize32 = false;  ///< an address-size prefix: such an operand is EIP-relative, truncated
    Flow flow = Flow::sequential;
    std::int32_t branchDisplacement =
        0;  ///< for relative branches: target minus the next instruction's address

    /// ModRM.reg, extended by REX.R where it matters to the caller.
    [[nodiscard]] std::uint8_t modrmReg() const { return (modrm >> 3) & 7; }
};

/// Why a byte sequence did not decode.
enum class DecodeStatus : std::uint8_t {
    ok,
    truncated,  ///< the instruction runs past the bytes given
    invalid,    ///< not a valid 64-bit instruction encoding
};

/// Decodes the 64-bit mode instruction at the start of `code` into `out`.
[[nodiscard]] DecodeStatus decodeInstruction(std::span<const std::uint8_t> code, Instruction& out);

}  // namespace qk::hookkit

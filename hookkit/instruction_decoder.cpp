#include "hookkit/instruction_decoder.h"

#include <array>

namespace qk::hookkit {
namespace {

// Operand shapes of an opcode that decide its length.
enum : std::uint16_t {
    kModrm = 1 << 0,
    kImm8 = 1 << 1,
    kImm16 = 1 << 2,
    kImmZ = 1 << 3,        // 16 bits with an operand-size prefix, else 32
    kImmV = 1 << 4,        // 64 bits with REX.W, 16 with an operand-size prefix, else 32
    kEnter = 1 << 5,       // imm16 then imm8
    kMoffs = 1 << 6,       // an address as wide as the address size
    kRel8 = 1 << 7,        // 8-bit branch displacement
    kRel32 = 1 << 8,       // 32-bit branch displacement (operand-size prefixes are ignored in 64-bit mode)
    kInvalid = 1 << 9,     // undefined in 64-bit mode
    kImmIfTest = 1 << 10,  // group 3 (F6/F7): an immediate only for TEST (reg 0 and 1)
    kForcedReg = 1 << 11,  // MOV to/from control and debug registers: ModRM.mod is ignored
};

using Table = std::array<std::uint16_t, 256>;

constexpr Table makePrimary() {
    Table t{};
    // The eight classic ALU blocks: r/m forms, AL,imm8 and eAX,immZ; the two last slots are invalid in
    // 64-bit mode or prefixes (handled before the table is consulted).
    for (int block = 0; block < 0x40; block += 8) {
        for (int i = 0; i < 4; ++i) t[block + i] = kModrm;
        t[block + 4] = kImm8;
        t[block + 5] = kImmZ;
        t[block + 6] = kInvalid;
        t[block + 7] = kInvalid;
    }
    t[0x0F] = 0;  // escape, handled separately
    t[0x63] = kModrm;
    t[0x60] = t[0x61] = kInvalid;
    t[0x68] = kImmZ;
    t[0x69] = kModrm | kImmZ;
    t[0x6A] = kImm8;
    t[0x6B] = kModrm | kImm8;
    for (int op = 0x70; op <= 0x7F; ++op) t[op] = kRel8;
    t[0x80] = kModrm | kImm8;
    t[0x81] = kModrm | kImmZ;
    t[0x82] = kInvalid;
    t[0x83] = kModrm | kImm8;
    for (int op = 0x84; op <= 0x8F; ++op) t[op] = kModrm;
    t[0x9A] = kInvalid;
    for (int op = 0xA0; op <= 0xA3; ++op) t[op] = kMoffs;
    t[0xA8] = kImm8;
    t[0xA9] = kImmZ;
    for (int op = 0xB0; op <= 0xB7; ++op) t[op] = kImm8;
    for (int op = 0xB8; op <= 0xBF; ++op) t[op] = kImmV;
    t[0xC0] = t[0xC1] = kModrm | kImm8;
    t[0xC2] = kImm16;
    t[0xC6] = kModrm | kImm8;
    t[0xC7] = kModrm | kImmZ;  // also XBEGIN (C7 F8), whose displacement follows the same size rule
    t[0xC8] = kEnter;
    t[0xCA] = kImm16;
    t[0xCD] = kImm8;
    t[0xCE] = kInvalid;
    for (int op = 0xD0; op <= 0xD3; ++op) t[op] = kModrm;
    t[0xD4] = t[0xD5] = t[0xD6] = kInvalid;
    for (int op = 0xD8; op <= 0xDF; ++op) t[op] = kModrm;
    for (int op = 0xE0; op <= 0xE3; ++op) t[op] = kRel8;
    for (int op = 0xE4; op <= 0xE7; ++op) t[op] = kImm8;
    t[0xE8] = t[0xE9] = kRel32;
    t[0xEA] = kInvalid;
    t[0xEB] = kRel8;
    t[0xF6] = kModrm | kImmIfTest;
    t[0xF7] = kModrm | kImmIfTest;
    t[0xFE] = t[0xFF] = kModrm;
    return t;
}

constexpr Table makeMap0F() {
    Table t{};
    for (auto& e : t) e = kModrm;
    t[0x04] = t[0x0A] = t[0x0C] = kInvalid;
    for (int op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E}) t[op] = 0;
    t[0x0F] = kModrm | kImm8;  // 3DNow!: the real opcode is the trailing byte
    for (int op = 0x20; op <= 0x23; ++op) t[op] = kModrm | kForcedReg;
    for (int op = 0x24; op <= 0x27; ++op) t[op] = kInvalid;
    for (int op = 0x30; op <= 0x35; ++op) t[op] = 0;
    t[0x36] = kInvalid;
    t[0x37] = 0;
    t[0x38] = t[0x3A] = 0;  // escapes, handled separately
    t[0x39] = kInvalid;
    for (int op = 0x3B; op <= 0x3F; ++op) t[op] = kInvalid;
    for (int op = 0x70; op <= 0x73; ++op) t[op] = kModrm | kImm8;
    t[0x77] = 0;
    t[0x7A] = t[0x7B] = kInvalid;
    for (int op = 0x80; op <= 0x8F; ++op) t[op] = kRel32;
    t[0xA0] = t[0xA1] = t[0xA2] = 0;
    t[0xA4] = t[0xAC] = kModrm | kImm8;
    t[0xA8] = t[0xA9] = t[0xAA] = 0;
    t[0xBA] = kModrm | kImm8;
    t[0xC2] = t[0xC4] = t[0xC5] = t[0xC6] = kModrm | kImm8;
    for (int op = 0xC8; op <= 0xCF; ++op) t[op] = 0;
    return t;
}

constexpr Table kPrimary = makePrimary();
constexpr Table kMap0F = makeMap0F();

// VEX and EVEX encodings carry no 16/32-bit immediates; only these opcodes of map 1 take an imm8.
constexpr bool vexMap1TakesImm8(std::uint8_t op) {
    return (op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6);
}

constexpr bool isLegacyPrefix(std::uint8_t b) {
    switch (b) {
        case 0xF0:
        case 0xF2:
        case 0xF3:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x26:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:
            return true;
        default:
            return false;
    }
}

constexpr std::size_t kMaxLength = 15;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> code) : code_(code) {}
    [[nodiscard]] bool has(std::size_t n) const { return pos_ + n <= code_.size() && pos_ + n <= kMaxLength; }
    [[nodiscard]] std::uint8_t peek(std::size_t ahead = 0) const { return code_[pos_ + ahead]; }
    std::uint8_t take() { return code_[pos_++]; }
    void skip(std::size_t n) { pos_ += n; }
    [[nodiscard]] std::size_t pos() const { return pos_; }
    // Running out of input and exceeding the architectural limit are told apart for the caller.
    [[nodiscard]] DecodeStatus shortage(std::size_t n) const {
        return pos_ + n > kMaxLength ? DecodeStatus::invalid : DecodeStatus::truncated;
    }

private:
    std::span<const std::uint8_t> code_;
    std::size_t pos_ = 0;
};

std::int32_t readSigned(std::span<const std::uint8_t> code, std::size_t offset, std::size_t size) {
    if (size == 1) return static_cast<std::int8_t>(code[offset]);
    if (size == 2) return static_cast<std::int16_t>(code[offset] | (code[offset + 1] << 8));
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(code[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

}  // namespace

DecodeStatus decodeInstruction(std::span<const std::uint8_t> code, Instruction& out) {
    out = Instruction{};
    Reader r(code);
    bool operandSize = false;
    bool addressSize = false;
    bool repPrefix = false;    // F3
    bool repnePrefix = false;  // F2
    bool lockPrefix = false;
    std::uint8_t rex = 0;

    // Legacy prefixes and REX. A REX byte only counts when the opcode follows it directly.
    for (;;) {
        if (!r.has(1)) return r.shortage(1);
        const std::uint8_t b = r.peek();
        if (isLegacyPrefix(b)) {
            operandSize |= b == 0x66;
            addressSize |= b == 0x67;
            repPrefix |= b == 0xF3;
            repnePrefix |= b == 0xF2;
            lockPrefix |= b == 0xF0;
            rex = 0;
            r.skip(1);
        } else if ((b & 0xF0) == 0x40) {
            rex = b;
            r.skip(1);
        } else {
            break;
        }
    }
    const bool rexW = (rex & 0x08) != 0;

    std::uint16_t shape = 0;
    bool vexLike = false;
    OpcodeMap map = OpcodeMap::primary;
    std::uint8_t opcode = 0;

    const std::uint8_t first = r.peek();
    const bool xop = first == 0x8F && r.has(2) && (r.peek(1) & 0x1F) >= 8;
    if (first == 0xC4 || first == 0xC5 || first == 0x62 || xop) {
        // VEX, EVEX and XOP replace REX and the SIMD prefixes; combining them is undefined.
        if (rex != 0 || operandSize || repPrefix || repnePrefix || lockPrefix) return DecodeStatus::invalid;
        vexLike = true;
        std::size_t payload = first == 0xC5 ? 1 : first == 0x62 ? 3 : 2;
        if (!r.has(1 + payload + 1)) return r.shortage(1 + payload + 1);
        const std::uint8_t p0 = r.peek(1);
        unsigned mapSelect = 1;
        if (first == 0xC4) {
            mapSelect = p0 & 0x1F;
        } else if (first == 0x62) {
            mapSelect = p0 & 0x07;
            if ((r.peek(2) & 0x04) == 0) return DecodeStatus::invalid;  // EVEX.P1 bit 2 is fixed to 1
        } else if (xop) {
            mapSelect = p0 & 0x1F;
        }
        r.skip(1 + payload);
        opcode = r.take();
        if (xop) {
            switch (mapSelect) {
                case 8:
                    map = OpcodeMap::xop8;
                    shape = kModrm | kImm8;
                    break;
                case 9:
                    map = OpcodeMap::xop9;
                    shape = kModrm;
                    break;
                case 10:
                    map = OpcodeMap::xopA;
                    shape = kModrm | kImmZ;
                    break;
                default:
                    return DecodeStatus::invalid;
            }
            operandSize = false;  // XOP's 32-bit immediate never shrinks
        } else {
            switch (mapSelect) {
                case 1:
                    map = OpcodeMap::map0F;
                    // VZEROUPPER/VZEROALL have no ModRM byte.
                    shape = (opcode == 0x77 && first != 0x62) ? 0 : kModrm;
                    if (vexMap1TakesImm8(opcode)) shape |= kImm8;
                    break;
                case 2:
                    map = OpcodeMap::map0F38;
                    shape = kModrm;
                    break;
                case 3:
                    map = OpcodeMap::map0F3A;
                    shape = kModrm | kImm8;
                    break;
                case 5:
                case 6:
                    if (first != 0x62) return DecodeStatus::invalid;
                    map = mapSelect == 5 ? OpcodeMap::evexMap5 : OpcodeMap::evexMap6;
                    shape = kModrm;
                    break;
                default:
                    return DecodeStatus::invalid;
            }
        }
    } else if (first == 0x0F) {
        r.skip(1);
        if (!r.has(1)) return r.shortage(1);
        const std::uint8_t second = r.take();
        if (second == 0x38 || second == 0x3A) {
            if (!r.has(1)) return r.shortage(1);
            opcode = r.take();
            map = second == 0x38 ? OpcodeMap::map0F38 : OpcodeMap::map0F3A;
            shape = second == 0x38 ? kModrm : (kModrm | kImm8);
        } else {
            opcode = second;
            map = second == 0x0F ? OpcodeMap::amd3DNow : OpcodeMap::map0F;
            shape = kMap0F[second];
            // SSE4a EXTRQ/INSERTQ with an immediate carry two imm8 bytes.
            if (second == 0x78 && (operandSize || repnePrefix)) shape = kModrm | kImm16;
        }
    } else {
        opcode = r.take();
        shape = kPrimary[opcode];
    }
    if (shape & kInvalid) return DecodeStatus::invalid;

    out.opcodeOffset = static_cast<std::uint8_t>(r.pos() - 1);
    out.map = map;
    out.opcode = opcode;
    out.rex = vexLike ? 0 : rex;
    out.addressSize32 = addressSize;

    if (shape & kModrm) {
        if (!r.has(1)) return r.shortage(1);
        const std::uint8_t modrm = r.take();
        out.hasModrm = true;
        out.modrm = modrm;
        const unsigned mod = modrm >> 6;
        const unsigned rm = modrm & 7;
        if (mod != 3 && !(shape & kForcedReg)) {
            std::size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
            if (rm == 4) {
                if (!r.has(1)) return r.shortage(1);
                const std::uint8_t sib = r.take();
                if (mod == 0 && (sib & 7) == 5) disp = 4;
            } else if (mod == 0 && rm == 5) {
                disp = 4;
                out.ripRelative = true;
            }
            if (disp != 0) {
                if (!r.has(disp)) return r.shortage(disp);
                out.dispOffset = static_cast<std::uint8_t>(r.pos());
                out.dispSize = static_cast<std::uint8_t>(disp);
                r.skip(disp);
            }
        }
    }

    std::size_t imm = 0;
    if (shape & kImm8) imm += 1;
    if (shape & kImm16) imm += 2;
    if (shape & kImmZ) imm += (operandSize && !rexW) ? 2 : 4;
    if (shape & kImmV) imm += rexW ? 8 : operandSize ? 2 : 4;
    if (shape & kEnter) imm += 3;
    if (shape & kMoffs) imm += addressSize ? 4 : 8;
    if (shape & kRel8) imm += 1;
    if (shape & kRel32) imm += 4;
    if ((shape & kImmIfTest) && out.modrmReg() < 2)
        imm += (opcode == 0xF6) ? 1 : (operandSize && !rexW) ? 2 : 4;
    if (imm != 0) {
        if (!r.has(imm)) return r.shortage(imm);
        out.immOffset = static_cast<std::uint8_t>(r.pos());
        out.immSize = static_cast<std::uint8_t>(imm);
        r.skip(imm);
    }
    out.length = static_cast<std::uint8_t>(r.pos());

    if (map == OpcodeMap::primary) {
        if (opcode >= 0x70 && opcode <= 0x7F)
            out.flow = Flow::conditionalBranch;
        else if (opcode >= 0xE0 && opcode <= 0xE3)
            out.flow = Flow::loopBranch;
        else if (opcode == 0xEB || opcode == 0xE9)
            out.flow = Flow::jump;
        else if (opcode == 0xE8)
            out.flow = Flow::call;
        else if (opcode == 0xC7 && out.modrm == 0xF8)
            out.flow = Flow::transactionBegin;
        else if (opcode == 0xC2 || opcode == 0xC3 || opcode == 0xCA || opcode == 0xCB || opcode == 0xCF)
            out.flow = Flow::returns;
        else if (opcode == 0xFF && (out.modrmReg() == 4 || out.modrmReg() == 5))
            out.flow = Flow::indirectJump;
    } else if (map == OpcodeMap::map0F && !vexLike) {
        if (opcode >= 0x80 && opcode <= 0x8F)
            out.flow = Flow::conditionalBranch;
        else if (opcode == 0x0B)
            out.flow = Flow::trap;
    }
    switch (out.flow) {
        case Flow::conditionalBranch:
        case Flow::jump:
        case Flow::call:
        case Flow::loopBranch:
        case Flow::transactionBegin:
            out.branchDisplacement = readSigned(code, out.immOffset, out.immSize);
            break;
        default:
            break;
    }
    return DecodeStatus::ok;
}

}  // namespace qk::hookkit

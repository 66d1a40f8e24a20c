#include "hookkit/prologue_relocator.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qk::hookkit {
namespace {

bool endsFlow(Flow flow) {
    return flow == Flow::jump || flow == Flow::returns || flow == Flow::indirectJump || flow == Flow::trap;
}

bool isRelativeBranch(Flow flow) {
    return flow == Flow::conditionalBranch || flow == Flow::jump || flow == Flow::call;
}

// Compilers fill the gap after a function with INT3 (MSVC) or NOP forms (GCC); overwriting those
// bytes is harmless because nothing executes them.
bool isPadding(const Instruction& insn) {
    if (insn.map == OpcodeMap::primary) {
        return insn.opcode == 0xCC || (insn.opcode == 0x90 && (insn.rex & 0x01) == 0);
    }
    return insn.map == OpcodeMap::map0F && insn.opcode == 0x1F && insn.modrmReg() == 0;
}

std::int64_t branchDestination(const PrologueInstruction& p) {
    return static_cast<std::int64_t>(p.offset) + p.insn.length + p.insn.branchDisplacement;
}

bool fitsRel32(std::int64_t delta) {
    return delta >= std::numeric_limits<std::int32_t>::min() &&
           delta <= std::numeric_limits<std::int32_t>::max();
}

void put32(std::uint8_t* p, std::int32_t v) {
    std::memcpy(p, &v, 4);
}
void put64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}

}  // namespace

Relocation<Prologue> analyzePrologue(std::span<const std::uint8_t> code, std::uintptr_t target,
                                     std::size_t patchSize) {
    Prologue p;
    p.target = target;
    p.patchSize = patchSize;
    std::size_t pos = 0;
    bool fallsThrough = true;

    while (pos < patchSize) {
        Instruction insn;
        if (decodeInstruction(code.subspan(std::min(pos, code.size())), insn) != DecodeStatus::ok) {
            return Unexpected(RelocationError{RelocationFailure::undecodable, target + pos});
        }
        if (p.count == p.instructions.size())
            return Unexpected(RelocationError{RelocationFailure::trampolineTooLarge, target});
        if (insn.flow == Flow::loopBranch || insn.flow == Flow::transactionBegin) {
            return Unexpected(RelocationError{RelocationFailure::unsupportedBranch, target + pos});
        }
        if (insn.ripRelative && insn.addressSize32) {
            return Unexpected(RelocationError{RelocationFailure::unsupportedOperand, target + pos});
        }
        p.instructions[p.count++] = PrologueInstruction{static_cast<std::uint8_t>(pos), insn};
        if (insn.ripRelative) {
            std::int32_t disp = 0;
            std::memcpy(&disp, code.data() + pos + insn.dispOffset, 4);
            p.ripTargets[p.ripCount++] = target + pos + insn.length + static_cast<std::intptr_t>(disp);
        }
        pos += insn.length;
        if (!endsFlow(insn.flow) || pos >= patchSize) {
            fallsThrough = !endsFlow(insn.flow);
            continue;
        }

        // The function's straight-line code stops inside the patch. What follows is still code if an
        // earlier branch lands there; the bytes before that landing spot are never executed.
        std::int64_t landing = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < p.count; ++i) {
            if (!isRelativeBranch(p.instructions[i].insn.flow)) continue;
            const std::int64_t dest = branchDestination(p.instructions[i]);
            if (dest >= static_cast<std::int64_t>(pos) && dest < static_cast<std::int64_t>(patchSize)) {
                landing = std::min(landing, dest);
            }
        }
        if (landing != std::numeric_limits<std::int64_t>::max()) {
            pos = static_cast<std::size_t>(landing);
            continue;
        }
        // Otherwise the patch may only spill over padding; anything else may be another function.
        for (std::size_t pad = pos; pad < patchSize;) {
            Instruction filler;
            if (decodeInstruction(code.subspan(std::min(pad, code.size())), filler) != DecodeStatus::ok ||
                !isPadding(filler)) {
                return Unexpected(RelocationError{RelocationFailure::functionTooShort, target + pad});
            }
            pad += filler.length;
        }
        fallsThrough = false;
        pos = patchSize;
        break;
    }
    p.overwrittenEnd = pos;
    std::memcpy(p.bytes.data(), code.data(), std::min(pos, code.size()));
    p.resumeOffset = fallsThrough ? pos : 0;

    // A branch that lands in the overwritten bytes must land on an instruction we copy, so that the
    // trampoline can send it to that instruction's copy.
    for (std::size_t i = 0; i < p.count; ++i) {
        const auto& pi = p.instructions[i];
        if (!isRelativeBranch(pi.insn.flow)) continue;
        const std::int64_t dest = branchDestination(pi);
        if (dest < 0 || dest >= static_cast<std::int64_t>(p.overwrittenEnd)) continue;
        const bool onCopy = std::any_of(p.instructions.begin(), p.instructions.begin() + p.count,
                                        [&](const PrologueInstruction& c) { return c.offset == dest; });
        // A call into its own prologue reads its return address as a code pointer: moving it changes
        // the program's meaning.
        if (!onCopy || pi.insn.flow == Flow::call) {
            return Unexpected(RelocationError{RelocationFailure::branchIntoPatch, target + pi.offset});
        }
    }
    return p;
}

AddressWindow nearWindow(const Prologue& prologue, std::size_t size) {
    // Stay a little short of 2 GB so that every byte of the block, not only its start, is in reach.
    constexpr std::uintptr_t kReach = 0x7FFF0000;
    std::uintptr_t low = 0;
    std::uintptr_t high = std::numeric_limits<std::uintptr_t>::max();
    auto clampTo = [&](std::uintptr_t anchor) {
        low = std::max(low, anchor > kReach ? anchor - kReach : 0);
        const std::uintptr_t up = anchor + kReach - size;
        high = std::min(high, up < anchor ? std::numeric_limits<std::uintptr_t>::max() : up);
    };
    clampTo(prologue.target);
    clampTo(prologue.target + prologue.overwrittenEnd);
    for (std::size_t i = 0; i < prologue.ripCount; ++i) clampTo(prologue.ripTargets[i]);
    return {low, high};
}

bool Trampoline::trampolineOffsetFor(std::size_t targetOffset, std::size_t& trampolineOffset) const {
    for (std::size_t i = 0; i < mapCount; ++i) {
        if (map[i].targetOffset == targetOffset) {
            trampolineOffset = map[i].trampolineOffset;
            return true;
        }
    }
    return false;
}

bool Trampoline::targetOffsetFor(std::size_t trampolineOffset, std::size_t& targetOffset) const {
    for (std::size_t i = 0; i < mapCount; ++i) {
        if (map[i].trampolineOffset == trampolineOffset) {
            targetOffset = map[i].targetOffset;
            return true;
        }
    }
    return false;
}

bool encodeNearJump(std::uintptr_t from, std::uintptr_t to, std::span<std::uint8_t, 5> out) {
    const std::int64_t delta = static_cast<std::int64_t>(to - (from + 5));
    if (!fitsRel32(delta)) return false;
    out[0] = 0xE9;
    put32(out.data() + 1, static_cast<std::int32_t>(delta));
    return true;
}

void encodeAbsoluteJump(std::uintptr_t to, std::span<std::uint8_t, 14> out) {
    const std::uint8_t head[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(out.data(), head, 6);
    put64(out.data() + 6, to);
}

Relocation<Trampoline> buildTrampoline(const Prologue& prologue, std::uintptr_t where) {
    // Two passes over the same decisions: the first fixes every instruction's place, so that the second
    // can aim branches at copies that come later. The choice between a rel32 and an absolute form only
    // depends on the current offset, so both passes agree.
    std::array<std::size_t, kMaxPrologueInstructions> placed{};
    Trampoline t;

    auto internalOffset = [&](std::int64_t dest) -> std::int64_t {
        for (std::size_t i = 0; i < prologue.count; ++i) {
            if (prologue.instructions[i].offset == dest) return static_cast<std::int64_t>(placed[i]);
        }
        return -1;
    };

    for (int pass = 0; pass < 2; ++pass) {
        const bool write = pass == 1;
        std::size_t cur = 0;
        t.mapCount = 0;
        auto room = [&](std::size_t n) { return cur + n <= kMaxTrampolineSize; };
        auto mapHere = [&](std::size_t tOff, std::size_t oOff) {
            if (write)
                t.map[t.mapCount++] = {static_cast<std::uint8_t>(tOff), static_cast<std::uint8_t>(oOff)};
        };

        for (std::size_t i = 0; i < prologue.count; ++i) {
            const auto& pi = prologue.instructions[i];
            const Instruction& insn = pi.insn;
            placed[i] = write ? placed[i] : cur;
            mapHere(cur, pi.offset);

            if (isRelativeBranch(insn.flow)) {
                const std::int64_t dest = branchDestination(pi);
                const bool internal = dest >= 0 && dest < static_cast<std::int64_t>(prologue.overwrittenEnd);
                std::uintptr_t destAddress = prologue.target + static_cast<std::uintptr_t>(dest);
                if (internal) {
                    // In the first pass later copies have no place yet; internal branches always take the
                    // rel32 form, so the address only matters when writing.
                    const std::int64_t off = write ? internalOffset(dest) : 0;
                    destAddress = where + static_cast<std::uintptr_t>(off);
                }
                const std::size_t nearLen = insn.flow == Flow::conditionalBranch ? 6 : 5;
                const std::int64_t nearDelta =
                    static_cast<std::int64_t>(destAddress - (where + cur + nearLen));
                if (internal || fitsRel32(nearDelta)) {
                    if (!room(nearLen))
                        return Unexpected(
                            RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
                    if (write) {
                        std::uint8_t* out = t.code.data() + cur;
                        if (insn.flow == Flow::conditionalBranch) {
                            *out++ = 0x0F;
                            *out++ = static_cast<std::uint8_t>(0x80 | (insn.opcode & 0x0F));
                        } else {
                            *out++ = insn.flow == Flow::call ? 0xE8 : 0xE9;
                        }
                        put32(out, static_cast<std::int32_t>(nearDelta));
                    }
                    cur += nearLen;
                } else if (insn.flow == Flow::conditionalBranch) {
                    // Inverted condition hops over an absolute jump. A thread stopped on that jump has
                    // already taken the branch; re-running the original Jcc takes it again, flags unchanged.
                    if (!room(16))
                        return Unexpected(
                            RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
                    if (write) {
                        t.code[cur] = static_cast<std::uint8_t>(0x70 | ((insn.opcode & 0x0F) ^ 1));
                        t.code[cur + 1] = 14;
                        encodeAbsoluteJump(destAddress,
                                           std::span<std::uint8_t, 14>(t.code.data() + cur + 2, 14));
                    }
                    mapHere(cur + 2, pi.offset);
                    cur += 16;
                } else if (insn.flow == Flow::jump) {
                    if (!room(14))
                        return Unexpected(
                            RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
                    if (write)
                        encodeAbsoluteJump(destAddress, std::span<std::uint8_t, 14>(t.code.data() + cur, 14));
                    cur += 14;
                } else {
                    // call [rip+2]; jmp +8; dq destination. The call returns onto the short jump, which
                    // stands for the instruction after the original call.
                    if (!room(16))
                        return Unexpected(
                            RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
                    if (write) {
                        const std::uint8_t seq[8] = {0xFF, 0x15, 0x02, 0x00, 0x00, 0x00, 0xEB, 0x08};
                        std::memcpy(t.code.data() + cur, seq, 8);
                        put64(t.code.data() + cur + 8, destAddress);
                    }
                    mapHere(cur + 6, pi.offset + insn.length);
                    cur += 16;
                }
                continue;
            }

            if (!room(insn.length))
                return Unexpected(RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
            std::int32_t newDisp = 0;
            if (insn.ripRelative) {
                std::int32_t oldDisp = 0;
                std::memcpy(&oldDisp, prologue.bytes.data() + pi.offset + insn.dispOffset, 4);
                const std::uintptr_t operand =
                    prologue.target + pi.offset + insn.length + static_cast<std::intptr_t>(oldDisp);
                const std::int64_t delta = static_cast<std::int64_t>(operand - (where + cur + insn.length));
                if (!fitsRel32(delta)) {
                    return Unexpected(
                        RelocationError{RelocationFailure::ripOutOfReach, prologue.target + pi.offset});
                }
                newDisp = static_cast<std::int32_t>(delta);
            }
            if (write) {
                std::memcpy(t.code.data() + cur, prologue.bytes.data() + pi.offset, insn.length);
                if (insn.ripRelative) put32(t.code.data() + cur + insn.dispOffset, newDisp);
            }
            cur += insn.length;
        }

        if (prologue.resumeOffset != 0) {
            const std::uintptr_t back = prologue.target + prologue.resumeOffset;
            const std::int64_t delta = static_cast<std::int64_t>(back - (where + cur + 5));
            const std::size_t len = fitsRel32(delta) ? 5 : 14;
            if (!room(len))
                return Unexpected(RelocationError{RelocationFailure::trampolineTooLarge, prologue.target});
            mapHere(cur, prologue.resumeOffset);
            if (write) {
                if (len == 5) {
                    (void)encodeNearJump(where + cur, back,
                                         std::span<std::uint8_t, 5>(t.code.data() + cur, 5));
                } else {
                    encodeAbsoluteJump(back, std::span<std::uint8_t, 14>(t.code.data() + cur, 14));
                }
            }
            cur += len;
        }
        t.size = cur;
    }
    return t;
}

}  // namespace qk::hookkit

// Differential test of our length decoder against Zydis on real compiled code: the 64-bit PE files
// that Wine ships, walked instruction by instruction from every function start in their exception
// directories.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "hookkit/instruction_decoder.h"
#include "pe_image.h"

namespace qk::hookkit {
namespace {

const std::filesystem::path kCorpus = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

std::string className(const ZydisDecodedInstruction& z) {
    switch (z.encoding) {
        case ZYDIS_INSTRUCTION_ENCODING_VEX:
            return "vex";
        case ZYDIS_INSTRUCTION_ENCODING_EVEX:
            return "evex";
        case ZYDIS_INSTRUCTION_ENCODING_XOP:
            return "xop";
        case ZYDIS_INSTRUCTION_ENCODING_3DNOW:
            return "3dnow";
        default:
            break;
    }
    switch (z.opcode_map) {
        case ZYDIS_OPCODE_MAP_DEFAULT:
            return "legacy 1-byte";
        case ZYDIS_OPCODE_MAP_0F:
            return "legacy 0F";
        case ZYDIS_OPCODE_MAP_0F38:
            return "legacy 0F38";
        case ZYDIS_OPCODE_MAP_0F3A:
            return "legacy 0F3A";
        default:
            return "legacy other";
    }
}

struct Tally {
    std::map<std::string, std::size_t> compared;  // instructions compared, by encoding class
    std::size_t ripRelative = 0;                  // of which with a RIP-relative memory operand
    std::size_t relativeBranches = 0;             // of which relative branches
    std::size_t referenceInvalid = 0;             // walks Zydis stopped (data in code, padding)
    std::size_t functions = 0;
    std::size_t images = 0;
    std::vector<std::string> differences;
    std::set<std::string> kinds;
};

std::string hex(std::span<const std::uint8_t> bytes, std::size_t n) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < std::min(n, bytes.size()); ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
        s += buf;
    }
    return s;
}

void compareInstruction(std::span<const std::uint8_t> code, const ZydisDecodedInstruction& z,
                        const ZydisDecodedOperand* operands, const std::string& where, Tally& tally) {
    // Xeon Phi (KNC) mask branches reuse VEX encodings that no x86-64 Windows CPU runs; Zydis decodes
    // them even with its KNC mode off.
    if (z.mnemonic == ZYDIS_MNEMONIC_JKZD || z.mnemonic == ZYDIS_MNEMONIC_JKNZD) return;
    Instruction ours;
    const DecodeStatus status = decodeInstruction(code, ours);
    ++tally.compared[className(z)];

    bool zRip = false;
    for (std::size_t i = 0; i < z.operand_count; ++i) {
        // With an address-size prefix the base is EIP: still relative to the instruction's place.
        zRip |= operands[i].type == ZYDIS_OPERAND_TYPE_MEMORY &&
                (operands[i].mem.base == ZYDIS_REGISTER_RIP || operands[i].mem.base == ZYDIS_REGISTER_EIP);
    }
    const bool zBranch = (z.attributes & ZYDIS_ATTRIB_IS_RELATIVE) && !zRip;
    tally.ripRelative += zRip;
    tally.relativeBranches += zBranch;

    std::string problem;
    if (status != DecodeStatus::ok) {
        problem = "ours failed";
    } else if (ours.length != z.length) {
        problem = "length " + std::to_string(ours.length) + " vs " + std::to_string(z.length);
    } else if (ours.ripRelative != zRip) {
        problem = "rip-relative " + std::to_string(ours.ripRelative) + " vs " + std::to_string(zRip);
    } else if (zRip && ours.dispOffset != z.raw.disp.offset) {
        problem = "displacement offset " + std::to_string(ours.dispOffset) + " vs " +
                  std::to_string(z.raw.disp.offset);
    } else if (zBranch) {
        const bool oursBranch = ours.flow == Flow::conditionalBranch || ours.flow == Flow::jump ||
                                ours.flow == Flow::call || ours.flow == Flow::loopBranch ||
                                ours.flow == Flow::transactionBegin;
        if (!oursBranch || ours.branchDisplacement != z.raw.imm[0].value.s) problem = "branch";
    }
    if (problem.empty()) return;
    // One example per kind of difference keeps a failure readable.
    const std::string kind = className(z) + ": " + problem;
    if (tally.kinds.insert(kind).second) {
        tally.differences.push_back(where + ": " + hex(code, z.length) + "(" + kind + ")");
    } else {
        tally.differences.emplace_back();
    }
}

TEST(DecoderReference, AgreesWithZydisOnWineImages) {
    if (!std::filesystem::exists(kCorpus)) GTEST_SKIP() << "no Wine PE files on this machine";
    ZydisDecoder decoder;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)));

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kCorpus)) {
        if (e.path().extension() == ".dll") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());

    Tally tally;
    ZydisDecodedInstruction z;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    for (const auto& file : files) {
        const auto image = testing::PeImage::load(file);
        if (!image) continue;
        ++tally.images;
        for (const auto& fn : image->functions()) {
            ++tally.functions;
            const auto bytes = image->bytesAt(fn.begin);
            const std::size_t size = std::min<std::size_t>(bytes.size(), fn.end - fn.begin);
            for (std::size_t pos = 0; pos < size;) {
                // Both decoders see the same window: the rest of the function.
                const auto code = bytes.subspan(pos, size - pos);
                if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code.data(), code.size(), &z, operands))) {
                    ++tally.referenceInvalid;
                    break;
                }
                char where[160];
                std::snprintf(where, sizeof where, "%s+0x%X", file.filename().c_str(),
                              static_cast<unsigned>(fn.begin + pos));
                compareInstruction(code, z, operands, where, tally);
                pos += z.length;
            }
        }
    }

    std::size_t total = 0;
    for (const auto& [name, n] : tally.compared) {
        std::printf("  %-14s %10zu instructions\n", name.c_str(), n);
        total += n;
    }
    std::printf(
        "  %zu images, %zu functions, %zu instructions (%zu RIP-relative, %zu relative branches), "
        "%zu walks ended where Zydis saw no instruction\n",
        tally.images, tally.functions, total, tally.ripRelative, tally.relativeBranches,
        tally.referenceInvalid);
    for (const auto& d : tally.differences) {
        if (!d.empty()) ADD_FAILURE() << d;
    }
    EXPECT_EQ(tally.differences.size(), 0u);
    EXPECT_GT(total, 1000000u);  // the corpus really was walked
}

// The Wine images hold almost only one-byte and 0F opcodes; the other maps and the VEX, EVEX, XOP and
// 3DNow! encodings are covered by generated byte strings, compared wherever Zydis accepts them.
TEST(DecoderReference, AgreesWithZydisOnGeneratedEncodings) {
    ZydisDecoder decoder;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64)));
    std::mt19937 rng(20240611);
    const std::vector<std::vector<std::uint8_t>> leads = {
        {},
        {0x0F},
        {0x0F, 0x38},
        {0x0F, 0x3A},
        {0x66, 0x0F},
        {0xF3, 0x0F},
        {0xF2, 0x0F},
        {0x66, 0x0F, 0x38},
        {0x66, 0x0F, 0x3A},
        {0x48},
        {0x66},
        {0x67},
        {0x66, 0x48},
        {0x48, 0x0F},
        {0xC5},
        {0xC4},
        {0x62},
        {0x8F},
        {0x0F, 0x0F},
        {0xF0},
        {0x2E, 0x66},
    };
    Tally tally;
    ZydisDecodedInstruction z;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    std::uint8_t buf[32];
    for (int i = 0; i < 3000000; ++i) {
        const auto& lead = leads[i % leads.size()];
        std::copy(lead.begin(), lead.end(), buf);
        for (std::size_t j = lead.size(); j < sizeof buf; ++j) buf[j] = static_cast<std::uint8_t>(rng());
        // Random payloads rarely form a valid EVEX or XOP prefix: fix their reserved bits and maps.
        if (lead == std::vector<std::uint8_t>{0x62}) {
            buf[1] = static_cast<std::uint8_t>((buf[1] & 0xF0) | (1 + rng() % 3));
            buf[2] |= 0x04;
        } else if (lead == std::vector<std::uint8_t>{0x8F}) {
            buf[1] = static_cast<std::uint8_t>((buf[1] & 0xE0) | (8 + rng() % 3));
        }
        // Steer ModRM towards the RIP-relative form now and then.
        if (rng() % 4 == 0) {
            std::size_t modrmAt = lead.size() + 1;  // after the opcode
            if (!lead.empty() && lead[0] == 0xC5) modrmAt = 3;
            if (!lead.empty() && (lead[0] == 0xC4 || lead[0] == 0x8F)) modrmAt = 4;
            if (!lead.empty() && lead[0] == 0x62) modrmAt = 5;
            buf[modrmAt] = 0x05;
        }
        const std::span<const std::uint8_t> code(buf, sizeof buf);
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code.data(), code.size(), &z, operands))) continue;
        compareInstruction(code, z, operands, "generated", tally);
    }
    std::size_t total = 0;
    for (const auto& [name, n] : tally.compared) {
        std::printf("  %-14s %10zu instructions\n", name.c_str(), n);
        total += n;
    }
    std::printf("  %zu generated instructions (%zu RIP-relative, %zu relative branches)\n", total,
                tally.ripRelative, tally.relativeBranches);
    for (const auto& d : tally.differences) {
        if (!d.empty()) ADD_FAILURE() << d;
    }
    EXPECT_EQ(tally.differences.size(), 0u);
}

}  // namespace
}  // namespace qk::hookkit

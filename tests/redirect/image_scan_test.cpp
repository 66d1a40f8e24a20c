#include "redirect/image_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plain_scan.h"
#include "redirect/image_scan_kernels.h"

namespace qk {
namespace {

using test::plainFindCString;
using test::plainFindRipReference;

// Buffers of random length and alignment, drawn from a small alphabet so that partial matches of the
// name and of the instruction form are frequent, with the real thing planted at random places: the
// fast scans must give exactly the address the plain loops give, including at both range ends. Every
// vector loop the processor can run is checked, not only the one it would pick.
class ImageScanDifferential : public testing::TestWithParam<scan::Isa> {};

TEST_P(ImageScanDifferential, AgreesWithPlainLoopsOnRandomBuffers) {
    const scan::Isa isa = GetParam();
    if (!scan::supports(isa)) GTEST_SKIP() << "processor lacks this instruction set";
    std::mt19937_64 rng(20240611);
    const std::string names[] = {"File::CompressedCreate", "tb::LowLevelFileApi::IsRegularFile", "x", "ab"};
    const std::uint8_t alphabet[] = {0x00, 0x48, 0x4C, 0x8B, 0x8D, 0x05, 0x0D,
                                     0xCC, 'F',  'e',  'i',  'x',  'a',  'b'};
    std::vector<std::uint8_t> storage(4096 + 64);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t offset = rng() % 32;
        const std::size_t len = rng() % (round % 10 == 0 ? 4096 : 400);
        std::uint8_t* begin = storage.data() + offset;
        std::uint8_t* end = begin + len;
        for (std::uint8_t* p = begin; p != end; ++p) p[0] = alphabet[rng() % sizeof alphabet];

        const std::string& name = names[rng() % std::size(names)];
        for (int plant = rng() % 3; plant > 0 && len > name.size() + 1; --plant) {
            std::uint8_t* at = begin + rng() % (len - name.size());
            std::memcpy(at, name.c_str(), name.size() + 1);  // may run into the range end: then it is cut
            if (rng() % 2) at[name.size()] = 'e';
        }
        ASSERT_EQ(scan::findCStringWith(isa, begin, end, name), plainFindCString(begin, end, name))
            << "round " << round << " len " << len;

        const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(begin) + rng() % (len + 64);
        for (int plant = rng() % 4; plant > 0 && len > 7; --plant) {
            std::uint8_t* at = begin + rng() % (len - 6);
            const std::uint8_t rexes[] = {0x48, 0x4C, 0x48,
                                          0x4C, 0x40, 0x49};  // the last two are not accepted
            const std::uint8_t form[] = {rexes[rng() % std::size(rexes)],
                                         static_cast<std::uint8_t>(rng() % 2 ? 0x8B : 0x8D),
                                         static_cast<std::uint8_t>(0x05 | (rng() % 8) << 3)};
            std::memcpy(at, form, 3);
            auto disp = static_cast<std::int32_t>(target - (reinterpret_cast<std::uintptr_t>(at) + 7));
            if (rng() % 4 == 0) disp += 1;
            std::memcpy(at + 3, &disp, 4);
        }
        ASSERT_EQ(scan::findRipReferenceWith(isa, begin, end, target),
                  plainFindRipReference(begin, end, target))
            << "round " << round << " len " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(AllVectorLoops, ImageScanDifferential,
                         testing::Values(scan::Isa::kSse2, scan::Isa::kAvx2, scan::Isa::kAvx512));

TEST(ImageScan, ReferencesResolveBackwardAndForward) {
    std::vector<std::uint8_t> code(64, 0x90);
    const std::uint8_t* base = code.data();
    const std::uint8_t backward[] = {0x48, 0x8D, 0x05, 0xE9, 0xFF, 0xFF, 0xFF};  // disp -23
    std::memcpy(&code[30], backward, sizeof backward);
    EXPECT_TRUE(isRipReference(&code[30], reinterpret_cast<std::uintptr_t>(base + 14)));
    EXPECT_EQ(findRipReference(base, base + code.size(), reinterpret_cast<std::uintptr_t>(base + 14)),
              &code[30]);
    EXPECT_EQ(findRipReference(base, base + code.size(), reinterpret_cast<std::uintptr_t>(base + 15)),
              nullptr);
}

}  // namespace
}  // namespace qk

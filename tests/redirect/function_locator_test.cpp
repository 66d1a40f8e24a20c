#include "redirect/function_locator.h"

#include <gtest/gtest.h>

#include <string>

#include "synthetic_image.h"
#include "tests/support/log_capture.h"

namespace qk {
namespace {

using test::LogCapture;
using test::SyntheticImage;

constexpr std::string_view kName = "File::CompressedCreate";

// Code at 0x1000, read-only data at 0x3000, writable data at 0x4000.
class LocatorImage : public testing::Test {
protected:
    LocatorImage() : image(0x5000) {
        image.addSection(".text", 0x1000, 0x2000);
        image.addSection(".rdata", 0x3000, 0x1000);
        image.addSection(".data", 0x4000, 0x1000);
    }
    std::ptrdiff_t reference(std::string_view name = kName) const {
        return image.rvaOf(FunctionLocator(image.base(), image.size()).findStringReference(name));
    }
    std::ptrdiff_t start(std::string_view name = kName) const {
        return image.rvaOf(FunctionLocator(image.base(), image.size()).locate(name));
    }
    SyntheticImage image;
};

TEST_F(LocatorImage, FindsFunctionStartAfterFillerBeforeReference) {
    image.putString(0x3100, kName);
    image[0x1200] = 0xCC;
    image.putRef(0x1240, 0x3100);
    EXPECT_EQ(reference(), 0x1240);
    EXPECT_EQ(start(), 0x1201);
}

TEST_F(LocatorImage, MatchesNameAtEndOfLongerStringButNotAtItsStart) {
    image.putString(0x3100, std::string(kName) + "Ex");  // name followed by other bytes: no match
    image.putString(0x3200, std::string("Pre") + std::string(kName));
    image[0x1200] = 0xC3;
    image.putRef(0x1210, 0x3100);
    image.putRef(0x1220, 0x3203);
    EXPECT_EQ(reference(), 0x1220);
}

TEST_F(LocatorImage, UsesFirstOccurrenceInSectionTableOrderOnly) {
    // .data is listed before .rdata here, so its copy of the string is the one referred to; a
    // reference to the .rdata copy alone is not enough.
    SyntheticImage reordered(0x5000);
    reordered.addSection(".text", 0x1000, 0x2000);
    reordered.addSection(".data", 0x4000, 0x1000);
    reordered.addSection(".rdata", 0x3000, 0x1000);
    reordered.putString(0x3100, kName);
    reordered.putString(0x4100, kName);
    reordered.putRef(0x1100, 0x3100);
    FunctionLocator locator(reordered.base(), reordered.size());
    EXPECT_EQ(locator.findStringReference(kName), nullptr);
    reordered.putRef(0x1180, 0x4100);
    EXPECT_EQ(reordered.rvaOf(locator.findStringReference(kName)), 0x1180);

    // In the usual order the .rdata copy comes first.
    image.putString(0x3100, kName);
    image.putString(0x4100, kName);
    image.putRef(0x1100, 0x4100);
    EXPECT_EQ(reference(), -1);
    image.putRef(0x1180, 0x3100);
    EXPECT_EQ(reference(), 0x1180);
}

TEST_F(LocatorImage, FirstTextSectionWithAReferenceWinsAtItsLowestAddress) {
    SyntheticImage twoTexts(0x6000);
    twoTexts.addSection(".text", 0x2000, 0x1000);
    twoTexts.addSection(".text", 0x1000, 0x1000);
    twoTexts.addSection(".rdata", 0x5000, 0x1000);
    twoTexts.putString(0x5010, kName);
    twoTexts.putRef(0x1010, 0x5010);
    twoTexts.putRef(0x2400, 0x5010);
    twoTexts.putRef(0x2300, 0x5010);
    EXPECT_EQ(twoTexts.rvaOf(FunctionLocator(twoTexts.base(), twoTexts.size()).findStringReference(kName)),
              0x2300);
}

TEST_F(LocatorImage, RecognisesOnlyRipRelativeLoadsInto64BitRegisters) {
    struct Form {
        std::uint8_t rex, op, modrm;
        bool found;
    };
    const Form forms[] = {
        {0x48, 0x8D, 0x05, true},  {0x4C, 0x8D, 0x3D, true},  {0x48, 0x8B, 0x0D, true},
        {0x4C, 0x8B, 0x2D, true},  {0x40, 0x8D, 0x05, false}, {0x49, 0x8D, 0x05, false},
        {0x4A, 0x8D, 0x05, false}, {0x4D, 0x8B, 0x05, false}, {0x66, 0x8D, 0x05, false},
        {0x48, 0x89, 0x05, false}, {0x48, 0x8D, 0x45, false}, {0x48, 0x8D, 0x04, false},
        {0x48, 0x8D, 0x85, false},
    };
    image.putString(0x3100, kName);
    for (const Form& form : forms) {
        image.putRef(0x1100, 0x3100, form.rex, form.op, form.modrm);
        EXPECT_EQ(reference() == 0x1100, form.found)
            << std::hex << int(form.rex) << ' ' << int(form.op) << ' ' << int(form.modrm);
    }
    // A 32-bit LEA is the same bytes without the REX prefix; whatever byte stands before it, it is not
    // a 64-bit load.
    image.putRef(0x1100, 0x3100, 0x90, 0x90, 0x90);
    image[0x1201] = 0x8D;
    image[0x1202] = 0x05;
    image.put<std::int32_t>(0x1203, 0x3100 - 0x1207);
    EXPECT_EQ(reference(), -1);
}

TEST_F(LocatorImage, BoundaryByteUpTo300BytesBackIsFoundAnd301IsNot) {
    image.putString(0x3100, kName);
    image.putRef(0x1800, 0x3100);
    image[0x17FF] = 0xCC;
    EXPECT_EQ(start(), 0x1800);  // the instruction itself starts the function
    image[0x17FF] = 0x90;
    image[0x1800 - 300] = 0xC3;
    EXPECT_EQ(start(), 0x1800 - 299);

    image[0x1800 - 300] = 0x90;
    image[0x1800 - 301] = 0xC3;
    LogCapture log;
    EXPECT_EQ(start(), -1);
    EXPECT_TRUE(log.contains("[error] Failed to find function start for string: File::CompressedCreate"));
}

TEST_F(LocatorImage, BoundaryByteInsideAnInstructionEndsTheWalk) {
    image.putString(0x3100, kName);
    image[0x1100] = 0xCC;
    // mov eax, 0xC3 a few bytes before the reference: its immediate looks like a return.
    const std::uint8_t movEax[] = {0xB8, 0xC3, 0x00, 0x00, 0x00};
    std::memcpy(&image[0x1120], movEax, sizeof movEax);
    image.putRef(0x1140, 0x3100);
    EXPECT_EQ(start(), 0x1122);
}

TEST_F(LocatorImage, ScansUpToTheSectionEndsExactly) {
    // The name's NUL may be the section's last byte; the instruction needs one byte after it.
    image.putString(0x4000 + 0x1000 - kName.size() - 1, kName);
    const std::size_t last = 0x3000 - 7;
    image.putRef(last, 0x5000 - kName.size() - 1);
    EXPECT_EQ(reference(), -1);
    image.putRef(last - 1, 0x5000 - kName.size() - 1);
    EXPECT_EQ(reference(), static_cast<std::ptrdiff_t>(last - 1));
}

TEST_F(LocatorImage, LogsMissingReferenceAndMissingString) {
    image.putString(0x3100, kName);
    LogCapture log;
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(start("tb::LowLevelFileApi::IsRegularFile"), -1);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[error] Failed to find XREF for string: File::CompressedCreate", 0), 0u);
    EXPECT_EQ(lines[1].rfind("[error] Failed to find XREF for string: tb::LowLevelFileApi::IsRegularFile", 0),
              0u);
}

// Damaged headers must give the ordinary failure line, never a read outside the image (ASan watches).
TEST(FunctionLocatorMalformed, DamagedHeadersFailCleanly) {
    struct Damage {
        const char* what;
        void (*apply)(SyntheticImage&);
    };
    const Damage damages[] = {
        {"negative NT offset", [](SyntheticImage& i) { i.put<std::int32_t>(0x3C, -8); }},
        {"NT offset past the end", [](SyntheticImage& i) { i.put<std::int32_t>(0x3C, 0x7FFFFFF0); }},
        {"NT headers cut by the end", [](SyntheticImage& i) { i.put<std::int32_t>(0x3C, 0x2000 - 10); }},
        {"no sections", [](SyntheticImage& i) { i.put<std::uint16_t>(SyntheticImage::kNtOffset + 6, 0); }},
        {"table past the end",
         [](SyntheticImage& i) { i.put<std::uint16_t>(SyntheticImage::kNtOffset + 20, 0xFFF0); }},
        {"too many sections",
         [](SyntheticImage& i) { i.put<std::uint16_t>(SyntheticImage::kNtOffset + 6, 0xFFFF); }},
        {"sections past the end",
         [](SyntheticImage& i) {
             i.put<std::uint32_t>(SyntheticImage::kTableOffset + 12, 0xFFFFF000);
             i.put<std::uint32_t>(SyntheticImage::kTableOffset + 40 + 16, 0xFFFFFFFF);
         }},
    };
    for (const Damage& damage : damages) {
        SyntheticImage image(0x2000);
        image.addSection(".text", 0x1000, 0x800);
        image.addSection(".rdata", 0x1800, 0x800);
        image.putString(0x1900, kName);
        image.putRef(0x1100, 0x1900);
        damage.apply(image);
        // A copy sized exactly, so any read past the end is caught.
        std::vector<std::uint8_t> exact(image.base(), image.base() + image.size());
        LogCapture log;
        EXPECT_EQ(FunctionLocator(exact.data(), exact.size()).locate(kName), nullptr) << damage.what;
        EXPECT_TRUE(log.contains("Failed to find XREF for string: File::CompressedCreate")) << damage.what;
    }
    EXPECT_EQ(FunctionLocator(nullptr, 0).findStringReference(kName), nullptr);
}

// A reference in the first bytes of the image cannot walk back before the image's start.
TEST(FunctionLocatorMalformed, WalkBackStopsAtImageStart) {
    SyntheticImage image(0x2000);
    image.addSection(".text", 0, 0x1000);
    image.addSection(".rdata", 0x1800, 0x800);
    image.putString(0x1900, kName);
    image.putRef(0x10, 0x1900);  // over the DOS header: the walk-back would leave the image
    for (int i = 0; i < 0x10; ++i) image[i] = 0x90;
    image[0x3C] = 0x80;
    std::vector<std::uint8_t> exact(image.base(), image.base() + image.size());
    LogCapture log;
    EXPECT_EQ(FunctionLocator(exact.data(), exact.size()).locate(kName), nullptr);
    EXPECT_TRUE(log.contains("Failed to find function start for string: File::CompressedCreate"));
}

}  // namespace
}  // namespace qk

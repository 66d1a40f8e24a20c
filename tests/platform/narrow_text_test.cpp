#include "platform/narrow_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;

TEST(NarrowText, Utf8Validation) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"Plain ASCII", true},
        {"\xD0\x9C\xD0\xBE\xD0\xB4", true},  // Cyrillic
        {"\xF0\x9F\x98\x80", true},          // outside the BMP
        {"\xE9t\xE9", false},                // Latin-1 bytes
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xD0", false},                     // cut short
        {"\xE2\x82", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(NarrowText, AllocationFreeFormRespectsTheBuffer) {
    const fs::path path("quendakit/Mod/Data/a.dds");
    const PathView view = path.native();
    EXPECT_EQ(narrowLength(view), 24u);
    char exact[25];
    EXPECT_EQ(toNarrowInto(view, exact), 24u);
    EXPECT_STREQ(exact, "quendakit/Mod/Data/a.dds");
    char tooSmall[24];
    EXPECT_EQ(toNarrowInto(view, tooSmall), 0u) << "no room for the terminating NUL";
    EXPECT_EQ(toNarrowInto(PathView(), exact), 0u);
}

// The exact form tells a path the game can open from one that would name another file, without allocating.
TEST(NarrowText, ExactFormTellsFittingTooLongAndInexact) {
    struct Case {
        const char* what;
        std::filesystem::path text;
        std::size_t room;
        NarrowFit fit;
        std::size_t length;
    };
    std::vector<Case> cases = {
        {"ASCII", "Data/tank.dds", 14, NarrowFit::exact, 13},
        {"no room for the NUL", "Data/tank.dds", 13, NarrowFit::tooLong, 13},
        {"empty", "", 1, NarrowFit::exact, 0},
    };
#ifdef _WIN32
    // The ANSI code page of the C locale; Wine's under an English or C locale is 1252.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    if (GetACP() == 1252) {
        cases.push_back({"Latin-1 letter", L"caf\u00E9.dds", 16, NarrowFit::exact, 8});
        cases.push_back({"Cyrillic", L"\u0418\u0433\u0440\u044B/a.dds", 16, NarrowFit::inexact, 0});
        cases.push_back({"only a best fit", L"\u0100.dds", 16, NarrowFit::inexact, 0});
        cases.push_back({"too long and CJK", L"\u4E2D\u6587/long-name.dds", 4, NarrowFit::inexact, 0});
        cases.push_back({"too long", L"caf\u00E9/long-name.dds", 4, NarrowFit::tooLong, 18});
    }
#endif
    for (const Case& c : cases) {
        char out[32];
        std::memset(out, 'x', sizeof out);
        const NarrowResult result =
            toNarrowExactInto(PathView(c.text.native()), std::span<char>(out, c.room));
        EXPECT_EQ(result.fit, c.fit) << c.what;
        EXPECT_EQ(result.length, c.length) << c.what;
        if (c.fit == NarrowFit::exact) {
            EXPECT_EQ(out[c.length], '\0') << c.what;
            EXPECT_EQ(pathFromNarrow(std::string_view(out, c.length)), c.text) << c.what;
        }
    }
#ifdef _WIN32
    // Under UTF-8 every character has a form; only a lone surrogate has none.
    if (std::setlocale(LC_ALL, ".UTF8") != nullptr) {
        char out[32];
        const std::wstring cjk = L"\u4E2D\u6587/a.dds";
        const NarrowResult result = toNarrowExactInto(PathView(cjk), out);
        EXPECT_EQ(result.fit, NarrowFit::exact);
        EXPECT_EQ(std::string(out, result.length), "\xE4\xB8\xAD\xE6\x96\x87/a.dds");
        EXPECT_EQ(toNarrowExactInto(PathView(cjk), std::span<char>(out, 5)).fit, NarrowFit::tooLong);
        const std::wstring lone = L"a\xD800.dds";
        EXPECT_EQ(toNarrowExactInto(PathView(lone), out).fit, NarrowFit::inexact);
        std::setlocale(LC_ALL, "C");
    }
#endif
}

TEST(NarrowText, RoundTripsThroughTheCodePage) {
    const std::string ascii = "Mods/Data/Tank_01.dds";
    auto path = pathFromNarrow(ascii);
    ASSERT_TRUE(path);
    EXPECT_EQ(toNarrow(*path), ascii);
}

#ifdef _WIN32
TEST(NarrowText, FollowsTheCrtLocaleAndTheFileApiMode) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    EXPECT_EQ(narrowCodePage(), static_cast<unsigned>(CP_ACP));
    SetFileApisToOEM();
    EXPECT_EQ(narrowCodePage(), static_cast<unsigned>(CP_OEMCP));
    SetFileApisToANSI();

    if (GetACP() != CP_UTF8) {
        // A letter the ANSI code page lacks: no strict form, the default character in the detour form.
        const std::wstring name = L"\u4E2D.dds";
        EXPECT_FALSE(toNarrow(PathView(name)));
        char out[16];
        const std::size_t n = toNarrowInto(PathView(name), out);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(std::string(out, n), "?.dds");
    }

    if (std::setlocale(LC_ALL, ".UTF8") != nullptr) {
        EXPECT_EQ(narrowCodePage(), 65001u);
        const std::wstring name = L"\u041C\u043E\u0434/\u4E2D.dds";
        auto narrow = toNarrow(PathView(name));
        ASSERT_TRUE(narrow);
        EXPECT_EQ(*narrow, "\xD0\x9C\xD0\xBE\xD0\xB4/\xE4\xB8\xAD.dds");
        EXPECT_EQ(pathFromNarrow(*narrow)->native(), name);
        EXPECT_FALSE(pathFromNarrow("\xE9t\xE9")) << "bytes that are not UTF-8 name no file";
        const std::wstring lone = L"a\xD800";
        EXPECT_FALSE(toNarrow(PathView(lone)));
        std::setlocale(LC_ALL, "C");
    }
}
#endif

}  // namespace
}  // namespace qk

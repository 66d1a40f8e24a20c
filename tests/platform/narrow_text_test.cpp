#include "platform/narrow_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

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

#include "overlay/ui/name_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace qk {
namespace {

TEST(NameFilterTest, FoldsAsciiAndTheCyrillicBlockAndKeepsEveryOtherByte) {
    struct Case {
        std::string text;
        std::string folded;
    };
    const Case cases[] = {
        {"Winter MAPS 2", "winter maps 2"},
        {"АБВГДЕЖЗИЙКЛМНОП", "абвгдежзийклмноп"},  // U+0410-041F: the second byte moves within 0xD0
        {"РСТУФХЦЧШЩЪЫЬЭЮЯ", "рстуфхцчшщъыьэюя"},  // U+0420-042F: into 0xD1
        {"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ", "ѐёђѓєѕіїјљњћќѝўџ"},  // U+0400-040F: into 0xD1 as well
        {"ёлка", "ёлка"},
        {"ΩMEGA Ω", "Ωmega Ω"},  // Greek is matched as typed
        {"\xD0", "\xD0"},        // a lead byte cut off at the end
        {"A\xD0"
         "A",
         "a\xD0"
         "a"},  // a lead byte before no continuation: the next letter still folds
        {"\xFF\xFEZ", "\xFF\xFEz"},
    };
    std::string out;
    for (const Case& c : cases) {
        foldCaseInto(c.text, out);
        EXPECT_EQ(out, c.folded) << c.text;
    }
}

TEST(NameFilterTest, MatchesAnywhereInTheName) {
    struct Case {
        const char* filter;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"", "Anything", true},       {"MAPS", "Winter maps", true},
        {"r m", "Winter maps", true}, {"winter maps!", "Winter maps", false},
        {"зима", "ЗИМА 2024", true},  {"Ёлки", "новые ёлки", true},
        {"ω", "Ωmega", false},
    };
    for (const Case& c : cases) {
        NameFilter filter;
        filter.set(c.filter);
        EXPECT_EQ(filter.matches(c.name), c.matches) << c.filter << " in " << c.name;
    }
}

}  // namespace
}  // namespace qk

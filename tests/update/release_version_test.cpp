/*
 * Pins down parseVersion and isNewer. A table fixes single tags, a random run compares the parser
 * with sscanf as the reference, and a last table checks the ordering against one current version.
 */
#include "update/release_version.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

namespace qk {
namespace {

// The version counts only when read is true.
struct TagCase {
    const char* tag;
    bool read;
    Version version;
};

class ParseVersionTable : public testing::TestWithParam<TagCase> {};

TEST_P(ParseVersionTable, ReadsTagLikeScanf) {
    const TagCase& c = GetParam();
    // No tag in the table yields -7, so a failed parse that had already stored a part, such as the
    // 2 of "v2.5", would show.
    Version version{-7, -7, -7};
    ASSERT_EQ(parseVersion(c.tag, version), c.read) << '"' << c.tag << '"';
    const Version expected = c.read ? c.version : Version{-7, -7, -7};
    EXPECT_EQ(version.major, expected.major);
    EXPECT_EQ(version.minor, expected.minor);
    EXPECT_EQ(version.patch, expected.patch);
}

// As with %d, blanks may stand before a number but not before a dot: "v 2.\t5.\n0" reads, "v2
// .5.0" does not.
INSTANTIATE_TEST_SUITE_P(
    Tags, ParseVersionTable,
    testing::Values(TagCase{"v2.4.0", true, {2, 4, 0}}, TagCase{"2.5.0", true, {2, 5, 0}},
                    TagCase{"V2.5.0", true, {2, 5, 0}}, TagCase{"v.2.5.0", true, {2, 5, 0}},
                    TagCase{"v2.5.0-beta", true, {2, 5, 0}}, TagCase{".2.5.0", true, {2, 5, 0}},
                    TagCase{"v2.5.0.7", true, {2, 5, 0}}, TagCase{"v 2.\t5.\n0", true, {2, 5, 0}},
                    TagCase{"v+2.-5.+0", true, {2, -5, 0}}, TagCase{"v002.05.0010", true, {2, 5, 10}},
                    TagCase{"v2147483647.0.-2147483648", true, {INT_MAX, 0, INT_MIN}},
                    // Not three numbers.
                    TagCase{"v2.5", false, {}}, TagCase{"release-2.5.0", false, {}},
                    TagCase{"nightly", false, {}}, TagCase{"", false, {}}, TagCase{"v", false, {}},
                    TagCase{"v.", false, {}}, TagCase{"vv2.5.0", false, {}}, TagCase{"v..2.5.0", false, {}},
                    TagCase{" v2.5.0", false, {}}, TagCase{"v2 .5.0", false, {}},
                    TagCase{"v2..5.0", false, {}}, TagCase{"v2.5.", false, {}}, TagCase{"v2.5.-", false, {}},
                    TagCase{"v2.5.+ 1", false, {}}, TagCase{"v0x2.5.0", false, {}},
                    // Numbers outside int are refused rather than wrapped.
                    TagCase{"v2147483648.0.0", false, {}}, TagCase{"v0.0.-2147483649", false, {}},
                    TagCase{"v99999999999999999999999.5.0", false, {}}));

TEST(ParseVersion, StopsAtEmbeddedNul) {
    // The explicit length 7 keeps the bytes after the NUL in the view; without it the view would
    // be just "v2".
    Version version;
    EXPECT_FALSE(parseVersion(std::string_view("v2\0.5.0", 7), version));
}

// Whatever the hand-written reader accepts, sscanf accepts with the same numbers, and
// the other way round, over many short tags built from the characters that matter.
TEST(ParseVersion, AgreesWithScanfOnShortTags) {
    // Dot and space are listed twice, so each is drawn 2 times in 20, which makes well-formed tags
    // likelier.
    const std::string alphabet = "0123456789..  +-vVx\t";
    // The fixed seed repeats the same tags on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200000; ++round) {
        std::string tag;
        // Lengths run from 0 to 11. Two dots and two other digits leave at most seven digits for
        // one number, so the values compared below fit an int.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) tag += alphabet[random() % alphabet.size()];

        std::size_t skip = 0;
        // sscanf knows nothing of the prefix, so one v and then one dot are dropped first, in that
        // order: "v.2.5.0" is scanned from the 2.
        if (skip < tag.size() && (tag[skip] == 'v' || tag[skip] == 'V')) ++skip;
        if (skip < tag.size() && tag[skip] == '.') ++skip;
        int a = 0, b = 0, c = 0;
        // Only three conversions count as read; text after the third number is ignored.
        const bool scanned = std::sscanf(tag.c_str() + skip, "%d.%d.%d", &a, &b, &c) == 3;

        Version version;
        ASSERT_EQ(parseVersion(tag, version), scanned) << '"' << tag << '"';
        if (scanned) {
            ASSERT_EQ(version.major, a) << tag;
            ASSERT_EQ(version.minor, b) << tag;
            ASSERT_EQ(version.patch, c) << tag;
        }
    }
}

struct CompareCase {
    Version latest;
    bool newer;
};

TEST(IsNewer, FirstDifferingComponentDecides) {
    const Version current{2, 4, 0};
    // {3, -1, -1} is newer because major decides before the negative parts are looked at, and {2,
    // 3, 99} is not, since minor 3 is below 4.
    const CompareCase cases[] = {
        {{2, 4, 0}, false},  {{2, 4, 1}, true},   {{2, 5, 0}, true},   {{3, 0, 0}, true},
        {{2, 3, 9}, false},  {{1, 9, 9}, false},  {{2, 3, 99}, false}, {{-3, 9, 9}, false},
        {{2, 4, -1}, false}, {{3, -1, -1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewer(c.latest, current), c.newer)
            << c.latest.major << '.' << c.latest.minor << '.' << c.latest.patch;
    }
}

}  // namespace
}  // namespace qk

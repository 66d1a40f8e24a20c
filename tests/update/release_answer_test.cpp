/*
 * Checks the two steps of reading a release answer: ReleaseBody gathers chunks up to a size cap,
 * then tagFromReleaseBody takes the tag from the text.
 */
#include "update/release_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace qk {
namespace {

TEST(ReleaseBody, KeepsUpToTheCapAndRefusesMore) {
    ReleaseBody body;
    const std::string chunk(4096, 'x');
    // Reaches the cap exactly only while the cap is a multiple of 4096, which the size check below
    // relies on.
    for (std::size_t i = 0; i < kMaxReleaseBodySize / chunk.size(); ++i) ASSERT_TRUE(body.append(chunk));
    EXPECT_EQ(body.text().size(), kMaxReleaseBodySize);
    EXPECT_TRUE(body.append(""));
    EXPECT_FALSE(body.append("y"));
    EXPECT_EQ(body.text().size(), kMaxReleaseBodySize);
}

TEST(ReleaseBody, RefusesAChunkThatCrossesTheCap) {
    ReleaseBody body;
    ASSERT_TRUE(body.append(std::string(kMaxReleaseBodySize - 10, 'x')));
    // Ten bytes of room and eleven offered: the chunk is refused whole, not cut to fit.
    EXPECT_FALSE(body.append(std::string(11, 'y')));
    EXPECT_EQ(body.text().find('y'), std::string::npos);
}

// An empty tag means that the body must yield none.
struct BodyCase {
    const char* body;
    const char* tag;
};

TEST(TagFromReleaseBody, TakesOnlyAStringTagOfAStrictTopLevelObject) {
    const BodyCase cases[] = {
        {R"({"tag_name":"v2.5.0"})", "v2.5.0"},
        {" \r\n{\"id\": 1, \"name\": \"Spring\", \"tag_name\": \"nightly\", \"assets\": [] }\n", "nightly"},
        {R"({"tag_name":"v\u00e9"})", "v\xc3\xa9"},
        // Error answers and other shapes.
        {R"({"message":"Not Found","documentation_url":"x","status":"404"})", ""},
        {R"({"tag_name":250})", ""},
        {R"({"tag_name":null})", ""},
        {R"({"tag_name":["v2.5.0"]})", ""},
        {R"({"release":{"tag_name":"v2.5.0"}})", ""},
        {R"(["v2.5.0"])", ""},
        {R"("v2.5.0")", ""},
        {"", ""},
        // Not strict JSON.
        {R"({"tag_name":"v2.5.0",})", ""},
        {"{\"tag_name\":\"v2.5.0\"} // latest", ""},
        {"/* x */ {\"tag_name\":\"v2.5.0\"}", ""},
        {R"({"tag_name":"v2.5.0"} {"tag_name":"v9.0.0"})", ""},
        {R"({'tag_name':'v2.5.0'})", ""},
        {R"({"tag_name":"v2.5.0")", ""},
        {"{\"tag_name\":\"v2.5\xff\"}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tagFromReleaseBody(c.body), c.tag) << c.body;
}

}  // namespace
}  // namespace qk

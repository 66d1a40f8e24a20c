// The release service's answer as any bytes: the tag comes out only from a strict JSON object whose
// "tag_name" is that string, and the body collector never holds more than its cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "update/release_answer.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "release answer fuzz: %s\n", what);
    std::abort();
}

constexpr std::size_t kPieceRounds = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string tag = qk::tagFromReleaseBody(body);

    const auto document = nlohmann::json::parse(body, nullptr, false, false);
    std::string expected;
    if (document.is_object() && document.contains("tag_name") && document["tag_name"].is_string())
        expected = document["tag_name"].get<std::string>();
    if (tag != expected) fail("the tag differs from the answer's own \"tag_name\"");

    // The body arrives in chunks; feed pieces sized by 16 bytes of the input, past the cap. Only inputs of
    // exactly 16 bytes do: any other input's piece sizes are those of one of them, and the part copies up to
    // a megabyte, which would take nearly all of the program's time from the parser.
    if (size != kPieceRounds) return 0;
    static const std::string filler(qk::kMaxReleaseBodySize, 'x');
    qk::ReleaseBody collected;
    for (std::size_t round = 0; round < kPieceRounds; ++round) {
        const std::size_t piece = 1 + (data[round] * 4099u) % (qk::kMaxReleaseBodySize / 4);
        const std::size_t before = collected.text().size();
        const bool fits = before + piece <= qk::kMaxReleaseBodySize;
        if (collected.append(std::string_view(filler.data(), piece)) != fits)
            fail("the body collector misjudged the cap");
        if (collected.text().size() != (fits ? before + piece : before))
            fail("the body kept the wrong bytes");
    }
    return 0;
}

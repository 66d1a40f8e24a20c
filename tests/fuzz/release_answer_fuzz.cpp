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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string tag = qk::tagFromReleaseBody(body);

    const auto document = nlohmann::json::parse(body, nullptr, false, false);
    std::string expected;
    if (document.is_object() && document.contains("tag_name") && document["tag_name"].is_string())
        expected = document["tag_name"].get<std::string>();
    if (tag != expected) fail("the tag differs from the answer's own \"tag_name\"");

    // The body arrives in chunks; feed pieces sized by the input's bytes, past the cap.
    static const std::string filler(qk::kMaxReleaseBodySize, 'x');
    qk::ReleaseBody collected;
    for (std::size_t round = 0; round < 16 && size > 0; ++round) {
        const std::size_t piece = 1 + (data[round % size] * 4099u) % (qk::kMaxReleaseBodySize / 4);
        const std::size_t before = collected.text().size();
        const bool fits = before + piece <= qk::kMaxReleaseBodySize;
        if (collected.append(std::string_view(filler.data(), piece)) != fits)
            fail("the body collector misjudged the cap");
        if (collected.text().size() != (fits ? before + piece : before))
            fail("the body kept the wrong bytes");
    }
    return 0;
}

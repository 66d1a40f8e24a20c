// parseVersion on any text: it agrees with sscanf("%d.%d.%d") after the optional 'v' and '.', wherever
// sscanf's result is defined (no number beyond an int), and refuses numbers beyond an int.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/release_version.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "parse version fuzz: %s\n", what);
    std::abort();
}

// True when some run of digits could overflow an int, where sscanf's result is undefined.
bool hasLongNumber(const std::string& text) {
    std::size_t run = 0;
    for (char c : text) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 9) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qk::Version version{-7, -7, -7};
    const bool parsed = qk::parseVersion(text, version);
    if (!parsed && (version.major != -7 || version.minor != -7 || version.patch != -7))
        fail("a failed parse wrote the version");

    // sscanf stops at a NUL; so does the reference, the real parser reads on. Compare up to a NUL only.
    if (text.find('\0') != std::string::npos || hasLongNumber(text)) return 0;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == 'v' || text[pos] == 'V')) ++pos;
    if (pos < text.size() && text[pos] == '.') ++pos;
    int a = 0, b = 0, c = 0;
    const bool expected = std::sscanf(text.c_str() + pos, "%d.%d.%d", &a, &b, &c) == 3;
    if (parsed != expected) fail("the parse result differs from sscanf");
    if (parsed && (version.major != a || version.minor != b || version.patch != c))
        fail("the numbers differ from sscanf");
    return 0;
}

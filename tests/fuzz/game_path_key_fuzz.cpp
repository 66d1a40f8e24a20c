// makeGamePathKey against a slow, literal reading of the key rules, for any path and any capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redirect/game_path_key.h"

namespace {

bool separator(char c) {
    return c == '/' || c == '\\';
}

// First position where `token` stands as a whole component, trying every position in turn.
std::optional<std::size_t> wholeComponent(const std::string& path, const std::string& token) {
    for (std::size_t i = 0; i + token.size() <= path.size(); ++i) {
        if (path.compare(i, token.size(), token) != 0) continue;
        const bool before = i == 0 || separator(path[i - 1]);
        const bool after = i + token.size() == path.size() || separator(path[i + token.size()]);
        if (before && after) return i;
    }
    return std::nullopt;
}

std::string referenceKey(const std::string& path, std::size_t capacity) {
    auto data = wholeComponent(path, "Data");
    auto packs = wholeComponent(path, "packs");
    if (!data && !packs) return {};
    std::string rest;
    if (data && (!packs || *data < *packs))
        rest = path.substr(*data + 4);
    else
        rest = path.substr(*packs + 5);
    if (rest.size() + 4 >= capacity) return {};
    std::string key = "Data";
    for (char c : rest) key += c == '\\' ? '/' : c;
    return key;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "game path key fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the capacity (0 to 1023): small ones reach the fit rule on short paths.
    const std::size_t capacity = (static_cast<std::size_t>(data[0]) << 8 | data[1]) & 0x3FF;
    const std::string path(reinterpret_cast<const char*>(data + 2), size - 2);

    // Exactly `capacity` bytes, so a write past the end is an AddressSanitizer report.
    std::vector<char> storage(capacity);
    char* buffer = capacity == 0 ? nullptr : storage.data();
    const std::string_view key = qk::makeGamePathKey(path, buffer, capacity);

    if (!key.empty()) {
        if (key.size() >= capacity) fail("the key does not leave room within the capacity");
        if (key.data() != buffer) fail("the key does not lie at the start of the buffer");
        if (key.substr(0, 4) != "Data") fail("the key does not begin with Data");
        if (key.find('\\') != std::string_view::npos) fail("the key holds a backslash");
    }
    if (std::string(key) != referenceKey(path, capacity)) fail("the key differs from the reference");
    return 0;
}

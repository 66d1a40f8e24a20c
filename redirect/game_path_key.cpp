#include "redirect/game_path_key.h"

#include <cstring>

namespace qk {
namespace {

constexpr bool isSeparator(char c) noexcept {
    return c == '/' || c == '\\';
}

// Position of the first occurrence of `token` that is a whole path component, or npos. The game writes
// both separator kinds, sometimes mixed in one path, so both bound a component.
std::size_t findComponent(std::string_view path, std::string_view token) noexcept {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = path.find(token, from);
        if (at == std::string_view::npos) return at;
        const std::size_t after = at + token.size();
        const bool startsComponent = at == 0 || isSeparator(path[at - 1]);
        const bool endsComponent = after == path.size() || isSeparator(path[after]);
        if (startsComponent && endsComponent) return at;
        from = after;
    }
}

}  // namespace

std::string_view makeGamePathKey(std::string_view path, char* buffer, std::size_t capacity) noexcept {
    constexpr std::string_view kData = "Data";
    constexpr std::string_view kPacks = "packs";

    const std::size_t dataAt = findComponent(path, kData);
    const std::size_t packsAt = findComponent(path, kPacks);
    std::size_t restAt;
    if (dataAt == std::string_view::npos && packsAt == std::string_view::npos) return {};
    if (packsAt == std::string_view::npos || (dataAt != std::string_view::npos && dataAt < packsAt)) {
        restAt = dataAt + kData.size();
    } else {
        restAt = packsAt + kPacks.size();
    }

    const std::string_view rest = path.substr(restAt);
    // A key that does not fit is dropped rather than cut: a cut key could name another mod file.
    if (buffer == nullptr || rest.size() + kData.size() >= capacity) return {};

    std::memcpy(buffer, kData.data(), kData.size());
    char* out = buffer + kData.size();
    for (const char c : rest) *out++ = c == '\\' ? '/' : c;
    return {buffer, kData.size() + rest.size()};
}

}  // namespace qk

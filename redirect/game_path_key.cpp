#include "redirect/game_path_key.h"

#include <emmintrin.h>

namespace qk {
namespace {

constexpr bool isSeparator(char c) noexcept {
    return c == '/' || c == '\\';
}

// True when `token` is the whole component that starts at `at`. The game writes both separator kinds,
// sometimes mixed in one path, so both bound a component.
bool isComponent(std::string_view path, std::size_t at, std::string_view token) noexcept {
    if (path.size() - at < token.size()) return false;
    for (std::size_t k = 0; k < token.size(); ++k) {
        if (path[at + k] != token[k]) return false;
    }
    const std::size_t after = at + token.size();
    return after == path.size() || isSeparator(path[after]);
}

}  // namespace

// Both tokens are letters only, so an occurrence that counts can only start a component, and the first
// component that is either token is the earlier of the two first counting occurrences. Only the starts
// of components are looked at: the path's start and the byte after each separator, which a vector
// compare finds 16 bytes at a time. The C runtime's string functions are not used: under Wine they cost
// more than the whole rest of a detour's call.
std::string_view makeGamePathKey(std::string_view path, char* buffer, std::size_t capacity) noexcept {
    constexpr std::string_view kData = "Data";
    constexpr std::string_view kPacks = "packs";
    const std::size_t n = path.size();

    std::size_t restAt = 0;
    const auto tokenAt = [&](std::size_t at) noexcept {
        if (at >= n) return false;
        if (path[at] == 'D' && isComponent(path, at, kData)) {
            restAt = at + kData.size();
            return true;
        }
        if (path[at] == 'p' && isComponent(path, at, kPacks)) {
            restAt = at + kPacks.size();
            return true;
        }
        return false;
    };

    bool found = tokenAt(0);
    std::size_t i = 0;
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; !found && i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + i));
        auto separators = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, slash), _mm_cmpeq_epi8(bytes, backslash))));
        for (; separators != 0 && !found; separators &= separators - 1) {
            found = tokenAt(i + static_cast<std::size_t>(__builtin_ctz(separators)) + 1);
        }
    }
    for (; !found && i < n; ++i) {
        if (isSeparator(path[i])) found = tokenAt(i + 1);
    }
    if (!found) return {};

    const std::size_t restSize = n - restAt;
    // A key that does not fit is dropped rather than cut: a cut key could name another mod file.
    if (buffer == nullptr || restSize + kData.size() >= capacity) return {};

    for (std::size_t k = 0; k < kData.size(); ++k) buffer[k] = kData[k];
    char* out = buffer + kData.size();
    for (std::size_t k = restAt; k < n; ++k) *out++ = path[k] == '\\' ? '/' : path[k];
    return {buffer, kData.size() + restSize};
}

}  // namespace qk

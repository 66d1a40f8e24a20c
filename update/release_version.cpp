#include "update/release_version.h"

#include <climits>
#include <cstddef>

namespace qk {
namespace {

// The white space that %d skips in the C locale.
bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One %d conversion at `pos`. sscanf leaves an overflowing number undefined, so
// here it fails the conversion instead.
bool scanInt(std::string_view text, std::size_t& pos, int& value) {
    while (pos < text.size() && isScanSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t firstDigit = pos;
    // Accumulate as a negative number so that INT_MIN is reachable.
    long long magnitude = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
        ++pos;
    }
    if (pos == firstDigit) return false;
    if (!negative && magnitude > INT_MAX) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

bool parseVersion(std::string_view text, Version& version) noexcept {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == 'V' || text[pos] == 'v')) ++pos;
    if (pos < text.size() && text[pos] == '.') ++pos;

    Version read;
    int* const parts[] = {&read.major, &read.minor, &read.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        // The points of the format match themselves only: no white space before them.
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        if (!scanInt(text, pos, *parts[i])) return false;
    }
    version = read;
    return true;
}

bool isNewer(const Version& latest, const Version& current) noexcept {
    if (latest.major != current.major) return latest.major > current.major;
    if (latest.minor != current.minor) return latest.minor > current.minor;
    return latest.patch > current.patch;
}

}  // namespace qk

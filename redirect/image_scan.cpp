#include "redirect/image_scan.h"

#include <cstring>

#include "redirect/image_scan_kernels.h"

namespace qk {
namespace {

inline bool matchesCString(const std::uint8_t* a, std::string_view name) noexcept {
    return std::memcmp(a, name.data(), name.size()) == 0 && a[name.size()] == 0;
}

// How often a byte turns up in the data sections of compiled programs, roughly: NULs and lower-case
// text most, punctuation least. Only the order matters.
int commonness(unsigned char c) noexcept {
    if (c == 0 || c == 0xFF || c == ' ') return 9;
    if (std::strchr("etaoinsrl", c) != nullptr) return 8;
    if (c >= 'a' && c <= 'z') return 7;
    if (c >= '0' && c <= '9') return 6;
    if (c == '_' || c == '.' || c == '/' || c == '\\' || c == '%') return 5;
    if (c >= 'A' && c <= 'Z') return 4;
    if (c < 0x80) return 3;
    return 2;
}

// The two bytes of the name that every position is filtered on: the rarest byte, and the rarest one
// with another value (C++ names repeat "::", and two equal bytes filter poorly).
scan::BytePair chooseProbes(std::string_view name) noexcept {
    std::size_t first = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (commonness(name[i]) < commonness(name[first])) first = i;
    }
    std::size_t second = first;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == name[first]) continue;
        if (second == first || commonness(name[i]) < commonness(name[second])) second = i;
    }
    return {first, second, static_cast<std::uint8_t>(name[first]), static_cast<std::uint8_t>(name[second])};
}

}  // namespace

bool isRipReference(const std::uint8_t* p, std::uintptr_t target) noexcept {
    if ((p[0] & 0xFB) != 0x48) return false;
    if (p[1] != 0x8B && p[1] != 0x8D) return false;
    if ((p[2] & 0xC7) != 0x05) return false;
    std::int32_t disp;
    std::memcpy(&disp, p + 3, sizeof disp);
    const auto next = reinterpret_cast<std::uintptr_t>(p) + 7;
    return next + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp)) == target;
}

const std::uint8_t* findCString(const std::uint8_t* begin, const std::uint8_t* end,
                                std::string_view name) noexcept {
    return scan::findCStringWith(scan::bestIsa(), begin, end, name);
}

const std::uint8_t* findRipReference(const std::uint8_t* begin, const std::uint8_t* end,
                                     std::uintptr_t target) noexcept {
    return scan::findRipReferenceWith(scan::bestIsa(), begin, end, target);
}

// The vector loop only nominates rounds of positions; each nominated round is checked exactly in
// ascending order, so the first match is the one a byte-by-byte search gives.

const std::uint8_t* scan::findCStringWith(Isa isa, const std::uint8_t* begin, const std::uint8_t* end,
                                          std::string_view name) noexcept {
    const std::size_t n = name.size();
    if (n == 0 || begin >= end || static_cast<std::size_t>(end - begin) <= n) return nullptr;
    const std::size_t positions = static_cast<std::size_t>(end - begin) - n;
    const BytePair pair = chooseProbes(name);
    const std::size_t round = pairRoundSize(isa);
    const auto check = [&](std::size_t from, std::size_t to) -> const std::uint8_t* {
        for (const std::uint8_t* p = begin + from; p < begin + to; ++p) {
            if (p[pair.offsetA] == pair.byteA && p[pair.offsetB] == pair.byteB && matchesCString(p, name))
                return p;
        }
        return nullptr;
    };
    std::size_t i = 0;
    while ((i = nextPairRound(isa, begin, i, positions, pair)) + round <= positions) {
        if (const std::uint8_t* at = check(i, i + round)) return at;
        i += round;
    }
    return check(i, positions);
}

const std::uint8_t* scan::findRipReferenceWith(Isa isa, const std::uint8_t* begin, const std::uint8_t* end,
                                               std::uintptr_t target) noexcept {
    if (begin >= end || end - begin <= 7) return nullptr;
    const std::size_t positions = static_cast<std::size_t>(end - begin) - 7;
    const std::size_t round = displacementRoundSize(isa);
    const auto check = [&](std::size_t from, std::size_t to) -> const std::uint8_t* {
        for (const std::uint8_t* p = begin + from; p < begin + to; ++p) {
            if (isRipReference(p, target)) return p;
        }
        return nullptr;
    };
    std::size_t i = 0;
    while ((i = nextDisplacementRound(isa, begin, i, positions, target)) + round <= positions) {
        if (const std::uint8_t* at = check(i, i + round)) return at;
        i += round;
    }
    return check(i, positions);
}

}  // namespace qk

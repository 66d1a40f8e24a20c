/*
 * Both searches try start addresses in ascending order, return the lowest one that matches or
 * nullptr, and read only inside the half-open range from begin to end.
 */
#pragma once
// The straightforward byte-by-byte searches: the oracle that the fast scans must agree with, and the
// baseline they are measured against.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qk::test {

inline const std::uint8_t* plainFindCString(const std::uint8_t* begin, const std::uint8_t* end,
                                            std::string_view name) {
    const std::size_t len = static_cast<std::size_t>(end - begin);
    const std::size_t n = name.size();
    // A match needs the name plus its NUL inside the range, so a name cut off at the end is not
    // found.
    for (std::size_t a = 0; a + n < len; ++a) {
        bool equal = true;
        for (std::size_t j = 0; j <= n && equal; ++j) {
            equal = begin[a + j] == (j < n ? static_cast<std::uint8_t>(name[j]) : 0);
        }
        if (equal) return begin + a;
    }
    return nullptr;
}

inline const std::uint8_t* plainFindRipReference(const std::uint8_t* begin, const std::uint8_t* end,
                                                 std::uintptr_t target) {
    const std::size_t len = static_cast<std::size_t>(end - begin);
    for (std::size_t i = 0; i + 7 < len; ++i) {
        const std::uint8_t* p = begin + i;
        // The mask drops the three register bits of the ModRM byte: 0x0D & 0xC7 is 0x05, so that
        // form matches too.
        if ((p[0] == 0x48 || p[0] == 0x4C) && (p[1] == 0x8B || p[1] == 0x8D) && (p[2] & 0xC7) == 0x05) {
            std::int32_t disp;
            std::memcpy(&disp, p + 3, 4);
            if (reinterpret_cast<std::uintptr_t>(p) + 7 + static_cast<std::intptr_t>(disp) == target)
                return p;
        }
    }
    return nullptr;
}

}  // namespace qk::test

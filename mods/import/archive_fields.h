#pragma once
// Fields of an archive's records as the file holds them: little-endian integers, and sizes added up.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace qk {

inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
inline std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
    return get32(b, at) | (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

/// Sizes come from the file: a sum past 64 bits is past the end of any file.
inline std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

}  // namespace qk

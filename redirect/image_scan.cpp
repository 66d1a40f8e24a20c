#include "redirect/image_scan.h"

#include <emmintrin.h>

#include <cstring>

namespace qk {
namespace {

// Both the game and this module are x86-64, where SSE2 is always present, so no dispatch is needed.
inline std::uint32_t byteMask(__m128i v) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

inline __m128i load(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::int32_t loadDisp32(const std::uint8_t* p) noexcept {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool matchesCString(const std::uint8_t* a, std::string_view name) noexcept {
    return std::memcmp(a, name.data(), name.size()) == 0 && a[name.size()] == 0;
}

}  // namespace

bool isRipReference(const std::uint8_t* p, std::uintptr_t target) noexcept {
    if ((p[0] & 0xFB) != 0x48) return false;
    if (p[1] != 0x8B && p[1] != 0x8D) return false;
    if ((p[2] & 0xC7) != 0x05) return false;
    const auto next = reinterpret_cast<std::uintptr_t>(p) + 7;
    return next + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(loadDisp32(p + 3))) == target;
}

const std::uint8_t* findCString(const std::uint8_t* begin, const std::uint8_t* end,
                                std::string_view name) noexcept {
    const std::size_t n = name.size();
    if (n == 0 || begin >= end || static_cast<std::size_t>(end - begin) <= n) return nullptr;
    const std::size_t positions = static_cast<std::size_t>(end - begin) - n;

    // Every position is filtered on two bytes of the name at once, its first and its last. Data
    // sections are full of NULs and common letters, so one byte alone would hand the exact compare
    // far more candidates; the pair lets through almost nothing but real matches.
    const std::size_t lastAt = n - 1;
    const __m128i first = _mm_set1_epi8(static_cast<char>(name[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(name[lastAt]));
    std::size_t i = 0;
    for (; i + 32 <= positions; i += 32) {
        const std::uint8_t* p = begin + i;
        const __m128i lo =
            _mm_and_si128(_mm_cmpeq_epi8(load(p), first), _mm_cmpeq_epi8(load(p + lastAt), last));
        const __m128i hi =
            _mm_and_si128(_mm_cmpeq_epi8(load(p + 16), first), _mm_cmpeq_epi8(load(p + 16 + lastAt), last));
        std::uint32_t mask = byteMask(lo) | (byteMask(hi) << 16);
        while (mask != 0) {
            const std::uint8_t* a = p + __builtin_ctz(mask);
            if (matchesCString(a, name)) return a;
            mask &= mask - 1;
        }
    }
    for (; i < positions; ++i) {
        if (matchesCString(begin + i, name)) return begin + i;
    }
    return nullptr;
}

const std::uint8_t* findRipReference(const std::uint8_t* begin, const std::uint8_t* end,
                                     std::uintptr_t target) noexcept {
    if (begin >= end || end - begin <= 7) return nullptr;
    const std::size_t positions = static_cast<std::size_t>(end - begin) - 7;

    // Sixteen positions at a time are filtered on the three fixed bytes of the instruction form (REX,
    // opcode, ModRM); only the few that pass have their displacement checked. In compiled code such
    // loads make up a small share of the bytes, so the exact check runs rarely.
    const __m128i rexMask = _mm_set1_epi8(static_cast<char>(0xFB));
    const __m128i rex = _mm_set1_epi8(0x48);
    const __m128i mov = _mm_set1_epi8(static_cast<char>(0x8B));
    const __m128i lea = _mm_set1_epi8(static_cast<char>(0x8D));
    const __m128i modrmMask = _mm_set1_epi8(static_cast<char>(0xC7));
    const __m128i modrm = _mm_set1_epi8(0x05);
    std::size_t i = 0;
    for (; i + 16 <= positions; i += 16) {
        const std::uint8_t* p = begin + i;
        const __m128i b0 = load(p);
        const __m128i b1 = load(p + 1);
        const __m128i b2 = load(p + 2);
        const __m128i isRex = _mm_cmpeq_epi8(_mm_and_si128(b0, rexMask), rex);
        const __m128i isOp = _mm_or_si128(_mm_cmpeq_epi8(b1, mov), _mm_cmpeq_epi8(b1, lea));
        const __m128i isRip = _mm_cmpeq_epi8(_mm_and_si128(b2, modrmMask), modrm);
        std::uint32_t mask = byteMask(_mm_and_si128(_mm_and_si128(isRex, isOp), isRip));
        while (mask != 0) {
            const std::uint8_t* at = p + __builtin_ctz(mask);
            if (isRipReference(at, target)) return at;
            mask &= mask - 1;
        }
    }
    for (; i < positions; ++i) {
        if (isRipReference(begin + i, target)) return begin + i;
    }
    return nullptr;
}

}  // namespace qk

#include "redirect/image_scan_kernels.h"

#include <immintrin.h>

namespace qk::scan {
namespace {

// Each loop stays free of calls so that its constants live in registers; the caller checks the round
// it stops at and comes back for the next one.

std::size_t pairSse2(const std::uint8_t* begin, std::size_t i, std::size_t positions,
                     BytePair pair) noexcept {
    const __m128i a = _mm_set1_epi8(static_cast<char>(pair.byteA));
    const __m128i b = _mm_set1_epi8(static_cast<char>(pair.byteB));
    for (; i + 16 <= positions; i += 16) {
        const std::uint8_t* p = begin + i;
        const __m128i hitA =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pair.offsetA)), a);
        const __m128i hitB =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pair.offsetB)), b);
        if (_mm_movemask_epi8(_mm_and_si128(hitA, hitB)) != 0) return i;
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t pairAvx2(const std::uint8_t* begin, std::size_t i,
                                                     std::size_t positions, BytePair pair) noexcept {
    const __m256i a = _mm256_set1_epi8(static_cast<char>(pair.byteA));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(pair.byteB));
    // Four vectors per round keep more cache lines in flight: the sections are larger than any cache.
    for (; i + 128 <= positions; i += 128) {
        const std::uint8_t* pa = begin + i + pair.offsetA;
        const std::uint8_t* pb = begin + i + pair.offsetB;
        __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int k = 0; k < 128; k += 32) {
            const __m256i hitA =
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + k)), a);
            const __m256i hitB =
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + k)), b);
            any = _mm256_or_si256(any, _mm256_and_si256(hitA, hitB));
        }
        if (!_mm256_testz_si256(any, any)) return i;
    }
    return i;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t pairAvx512(const std::uint8_t* begin, std::size_t i,
                                                                   std::size_t positions,
                                                                   BytePair pair) noexcept {
    const __m512i a = _mm512_set1_epi8(static_cast<char>(pair.byteA));
    const __m512i b = _mm512_set1_epi8(static_cast<char>(pair.byteB));
    for (; i + 128 <= positions; i += 128) {
        const std::uint8_t* pa = begin + i + pair.offsetA;
        const std::uint8_t* pb = begin + i + pair.offsetB;
        const __mmask64 h0 = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(pa), a),
                                                         _mm512_loadu_si512(pb), b);
        const __mmask64 h1 = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(pa + 64), a), _mm512_loadu_si512(pb + 64), b);
        if ((h0 | h1) != 0) return i;
    }
    return i;
}

// For an instruction at p, the displacement at c = p + 3 must equal target - (c + 4). The loops compare the
// low 16 bits only: a vector load at c holds the 16-bit windows at c, c + 2, c + 4, ..., one at c + 1 those
// in between, and each is compared with what its position needs (falling by one per byte). That is half
// the work of whole 32-bit windows and still lets through only about one position in 65536 besides the
// real references; the exact check of the nominated round does the rest.
inline std::uint16_t neededAt(const std::uint8_t* begin, std::size_t i, std::uintptr_t target) noexcept {
    return static_cast<std::uint16_t>(target - reinterpret_cast<std::uintptr_t>(begin + i) - 7);
}

std::size_t dispSse2(const std::uint8_t* begin, std::size_t i, std::size_t positions,
                     std::uintptr_t target) noexcept {
    const auto e = static_cast<short>(neededAt(begin, i, target));
    const __m128i lanes = _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14);
    __m128i wantEven = _mm_sub_epi16(_mm_set1_epi16(e), lanes);
    __m128i wantOdd = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(e - 1)), lanes);
    const __m128i step = _mm_set1_epi16(16);
    for (; i + 16 <= positions; i += 16) {
        const std::uint8_t* c = begin + i + 3;
        const __m128i even = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), wantEven);
        const __m128i odd =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 1)), wantOdd);
        wantEven = _mm_sub_epi16(wantEven, step);
        wantOdd = _mm_sub_epi16(wantOdd, step);
        if (_mm_movemask_epi8(_mm_or_si128(even, odd)) != 0) return i;
    }
    return i;
}

__attribute__((target("avx2"))) std::size_t dispAvx2(const std::uint8_t* begin, std::size_t i,
                                                     std::size_t positions, std::uintptr_t target) noexcept {
    const auto e = static_cast<short>(neededAt(begin, i, target));
    const __m256i lanes = _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    // want[k] for the load at c + k % 2 + k / 2 * 32.
    __m256i want[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        want[k] = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<short>(e - k % 2 - k / 2 * 32)), lanes);
    }
    const __m256i step = _mm256_set1_epi16(64);
    for (; i + 64 <= positions; i += 64) {
        const std::uint8_t* c = begin + i + 3;
        __m256i hit = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m256i windows =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k % 2 + k / 2 * 32));
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi16(windows, want[k]));
            want[k] = _mm256_sub_epi16(want[k], step);
        }
        if (!_mm256_testz_si256(hit, hit)) return i;
    }
    return i;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t dispAvx512(const std::uint8_t* begin, std::size_t i,
                                                                   std::size_t positions,
                                                                   std::uintptr_t target) noexcept {
    const auto e = static_cast<short>(neededAt(begin, i, target));
    const __m512i lanes = _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30,
                                           28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    __m512i wantEven = _mm512_sub_epi16(_mm512_set1_epi16(e), lanes);
    __m512i wantOdd = _mm512_sub_epi16(_mm512_set1_epi16(static_cast<short>(e - 1)), lanes);
    const __m512i step = _mm512_set1_epi16(64);
    const __m512i step4 = _mm512_set1_epi16(256);
    // Four rounds per branch while far from the end: the loads of one group do not wait on a branch.
    for (; i + 256 <= positions; i += 256) {
        const std::uint8_t* c = begin + i + 3;
        __mmask32 any = 0;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m512i back = _mm512_set1_epi16(static_cast<short>(64 * k));
            any |= _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(c + 64 * k), _mm512_sub_epi16(wantEven, back));
            any |=
                _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(c + 64 * k + 1), _mm512_sub_epi16(wantOdd, back));
        }
        if (any != 0) break;  // the single rounds below name the round that holds it
        wantEven = _mm512_sub_epi16(wantEven, step4);
        wantOdd = _mm512_sub_epi16(wantOdd, step4);
    }
    for (; i + 64 <= positions; i += 64) {
        const std::uint8_t* c = begin + i + 3;
        const __mmask32 even = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(c), wantEven);
        const __mmask32 odd = _mm512_cmpeq_epi16_mask(_mm512_loadu_si512(c + 1), wantOdd);
        wantEven = _mm512_sub_epi16(wantEven, step);
        wantOdd = _mm512_sub_epi16(wantOdd, step);
        if ((even | odd) != 0) return i;
    }
    return i;
}

}  // namespace

bool supports(Isa isa) noexcept {
    switch (isa) {
        case Isa::kSse2:
            return true;  // part of x86-64 itself
        case Isa::kAvx2:
            return __builtin_cpu_supports("avx2");
        case Isa::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }
    return false;
}

Isa bestIsa() noexcept {
    static const Isa best = supports(Isa::kAvx512) ? Isa::kAvx512
                            : supports(Isa::kAvx2) ? Isa::kAvx2
                                                   : Isa::kSse2;
    return best;
}

std::size_t pairRoundSize(Isa isa) noexcept {
    return isa == Isa::kSse2 ? 16 : 128;
}

std::size_t displacementRoundSize(Isa isa) noexcept {
    return isa == Isa::kSse2 ? 16 : 64;
}

std::size_t nextPairRound(Isa isa, const std::uint8_t* begin, std::size_t from, std::size_t positions,
                          BytePair pair) noexcept {
    switch (isa) {
        case Isa::kAvx512:
            return pairAvx512(begin, from, positions, pair);
        case Isa::kAvx2:
            return pairAvx2(begin, from, positions, pair);
        case Isa::kSse2:
            break;
    }
    return pairSse2(begin, from, positions, pair);
}

std::size_t nextDisplacementRound(Isa isa, const std::uint8_t* begin, std::size_t from, std::size_t positions,
                                  std::uintptr_t target) noexcept {
    switch (isa) {
        case Isa::kAvx512:
            return dispAvx512(begin, from, positions, target);
        case Isa::kAvx2:
            return dispAvx2(begin, from, positions, target);
        case Isa::kSse2:
            break;
    }
    return dispSse2(begin, from, positions, target);
}

}  // namespace qk::scan

#pragma once
// The vector loops behind the image searches, one per instruction set, exposed so that tests can hold
// each of them to the plain loops whatever the machine running the tests would pick.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qk::scan {

/// Instruction sets the vector loops are written for.
enum class Isa { kSse2, kAvx2, kAvx512 };

/// True when the running processor has `isa`.
[[nodiscard]] bool supports(Isa isa) noexcept;

/// The best instruction set the running processor has.
[[nodiscard]] Isa bestIsa() noexcept;

/// Filter of the string search: positions p with p[offsetA] == byteA and p[offsetB] == byteB.
struct BytePair {
    std::size_t offsetA;
    std::size_t offsetB;
    std::uint8_t byteA;
    std::uint8_t byteB;
};

/// Number of positions the string search's vector loop examines per round.
[[nodiscard]] std::size_t pairRoundSize(Isa isa) noexcept;

/// Number of positions the reference search's vector loop examines per round.
[[nodiscard]] std::size_t displacementRoundSize(Isa isa) noexcept;

/// Smallest multiple r of pairRoundSize(isa), from `from` (itself a multiple) on, whose round of positions
/// [r, r + roundSize) lies within [0, positions) and holds a position that passes `pair`; if none, the
/// first multiple at which a whole round no longer fits. Reads at most positions - 1 + max offset.
[[nodiscard]] std::size_t nextPairRound(Isa isa, const std::uint8_t* begin, std::size_t from,
                                        std::size_t positions, BytePair pair) noexcept;

/// The same for the reference search, in rounds of displacementRoundSize(isa): a position p whose 16-bit
/// window at p + 3 equals the low 16 bits of target - (p + 7). Reads at most positions + 6 bytes.
[[nodiscard]] std::size_t nextDisplacementRound(Isa isa, const std::uint8_t* begin, std::size_t from,
                                                std::size_t positions, std::uintptr_t target) noexcept;

/// findCString (image_scan.h) run with the vector loop for `isa`.
[[nodiscard]] const std::uint8_t* findCStringWith(Isa isa, const std::uint8_t* begin, const std::uint8_t* end,
                                                  std::string_view name) noexcept;

/// findRipReference (image_scan.h) run with the vector loop for `isa`.
[[nodiscard]] const std::uint8_t* findRipReferenceWith(Isa isa, const std::uint8_t* begin,
                                                       const std::uint8_t* end,
                                                       std::uintptr_t target) noexcept;

}  // namespace qk::scan

#pragma once
// Byte searches over a mapped executable image: the name strings the game's code refers to and the
// instructions that load their addresses.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qk {

/// Lowest address `a` in [begin, end) with `a + name.size() < end` at which `name` followed by a NUL
/// byte is stored, or nullptr. `name` must not be empty.
[[nodiscard]] const std::uint8_t* findCString(const std::uint8_t* begin, const std::uint8_t* end,
                                              std::string_view name) noexcept;

/// True when the 7 bytes at `p` are a RIP-relative LEA or MOV into a 64-bit register (REX.W with only R
/// optionally set, opcode 8D or 8B, ModRM mod 00 r/m 101) whose operand address is `target`.
[[nodiscard]] bool isRipReference(const std::uint8_t* p, std::uintptr_t target) noexcept;

/// Lowest address `p` in [begin, end) with `p + 7 < end` for which isRipReference(p, target) holds, or
/// nullptr.
[[nodiscard]] const std::uint8_t* findRipReference(const std::uint8_t* begin, const std::uint8_t* end,
                                                   std::uintptr_t target) noexcept;

}  // namespace qk

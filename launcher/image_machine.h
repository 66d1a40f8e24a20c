#pragma once
// Which processor a program file is built for, read from its PE header before the
// game is started: a 32-bit game would take quendakit.dll's loading thread down.
#include <cstdint>
#include <optional>
#include <span>

namespace qk {

constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMachineX86 = 0x014C;

/// The machine field of the PE header in the first bytes of a program file, or nothing
/// when they do not hold a whole "MZ" header leading to a "PE\0\0" header.
[[nodiscard]] std::optional<std::uint16_t> imageMachine(std::span<const std::uint8_t> fileStart);

}  // namespace qk

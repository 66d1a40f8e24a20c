#include "launcher/image_machine.h"

namespace qk {
namespace {

// e_lfanew: where the DOS stub says the PE header starts.
constexpr std::size_t kHeaderOffsetField = 0x3C;

std::uint32_t little32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::optional<std::uint16_t> imageMachine(std::span<const std::uint8_t> fileStart) {
    if (fileStart.size() < kHeaderOffsetField + 4 || fileStart[0] != 'M' || fileStart[1] != 'Z') {
        return std::nullopt;
    }
    const std::size_t header = little32(fileStart, kHeaderOffsetField);
    // Signature (4 bytes), then the machine (2 bytes).
    if (header > fileStart.size() || fileStart.size() - header < 6) return std::nullopt;
    if (little32(fileStart, header) != 0x00004550) return std::nullopt;
    return static_cast<std::uint16_t>(fileStart[header + 4] | fileStart[header + 5] << 8);
}

}  // namespace qk

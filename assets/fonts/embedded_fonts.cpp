/*
 * Pairs each font array, declared with C linkage, with its byte count and hands both out as a
 * read-only view, without copying.
 */
#include "assets/fonts/embedded_fonts.h"

#include <cstdint>

extern "C" {
extern const std::byte qk_font_inter_medium[];
extern const std::byte qk_font_inter_bold[];
extern const std::byte qk_font_inter_regular[];
extern const std::byte qk_font_icons_solid[];
// Entries follow the accessors' order: 0 medium, 1 bold, 2 regular, 3 icons.
extern const std::uint64_t qk_font_sizes[4];
}

namespace qk::fonts {

std::span<const std::byte> interMedium() noexcept {
    return {qk_font_inter_medium, qk_font_sizes[0]};
}
std::span<const std::byte> interBold() noexcept {
    return {qk_font_inter_bold, qk_font_sizes[1]};
}
std::span<const std::byte> interRegular() noexcept {
    return {qk_font_inter_regular, qk_font_sizes[2]};
}
std::span<const std::byte> iconsSolid() noexcept {
    return {qk_font_icons_solid, qk_font_sizes[3]};
}

}  // namespace qk::fonts

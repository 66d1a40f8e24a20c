#pragma once
// The four font files, built into the module. The bytes live in the module's read-only data for the whole
// life of the process; nothing may free or write them.
#include <cstddef>
#include <span>

namespace qk::fonts {

/// "Inter 18pt Medium" (TrueType): the window's main face.
[[nodiscard]] std::span<const std::byte> interMedium() noexcept;
/// "Inter 18pt Bold" (TrueType): the title.
[[nodiscard]] std::span<const std::byte> interBold() noexcept;
/// "Inter 18pt Regular" (TrueType): the version line and the help marker.
[[nodiscard]] std::span<const std::byte> interRegular() noexcept;
/// "Font Awesome 7 Free Solid" (OpenType, CFF outlines): the icons.
[[nodiscard]] std::span<const std::byte> iconsSolid() noexcept;

}  // namespace qk::fonts

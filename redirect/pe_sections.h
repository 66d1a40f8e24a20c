#pragma once
// The section table of an executable image mapped in memory, read with every offset checked against
// the image's size.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qk {

/// One section of a mapped image: its NUL-padded name and the bytes of its raw data as mapped.
struct ImageSection {
    char name[8];
    const std::uint8_t* begin;
    const std::uint8_t* end;

    /// True when the eight name bytes hold exactly `wanted` followed by a NUL (at most 7 characters).
    [[nodiscard]] bool isNamed(std::string_view wanted) const noexcept;
};

/// The sections of the image at `base` spanning `size` bytes, in section-table order. Each range runs
/// for the section's raw data size, cut at the end of the image. Empty when the headers or the table
/// lie outside the image.
[[nodiscard]] std::vector<ImageSection> readSections(const std::uint8_t* base, std::size_t size);

/// The size of the mapped image at `base` as its optional header states it, or 0 when the headers do
/// not fit in `headerBytes`, the smallest span known to be readable at `base`.
[[nodiscard]] std::size_t mappedImageSize(const std::uint8_t* base, std::size_t headerBytes) noexcept;

}  // namespace qk

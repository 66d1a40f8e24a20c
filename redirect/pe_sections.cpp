#include "redirect/pe_sections.h"

#include <cstring>

namespace qk {
namespace {

constexpr std::size_t kNtHeadersOffsetField = 0x3C;
constexpr std::size_t kSectionCountField = 6;
constexpr std::size_t kOptionalHeaderSizeField = 20;
constexpr std::size_t kOptionalHeaderStart = 24;
constexpr std::size_t kSizeOfImageField = kOptionalHeaderStart + 56;
constexpr std::size_t kSectionEntrySize = 40;
constexpr std::size_t kSectionAddressField = 12;
constexpr std::size_t kSectionRawSizeField = 16;

template <typename T>
T readAt(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Offset of the NT headers when at least `needed` bytes of them lie inside the image, else 0 (the DOS
// header occupies offset 0, so 0 is never a valid answer).
std::size_t ntHeadersOffset(const std::uint8_t* base, std::size_t size, std::size_t needed) noexcept {
    if (base == nullptr || size < kNtHeadersOffsetField + 4) return 0;
    const auto offset = readAt<std::int32_t>(base + kNtHeadersOffsetField);
    if (offset <= 0 || static_cast<std::size_t>(offset) > size || size - offset < needed) return 0;
    return static_cast<std::size_t>(offset);
}

}  // namespace

bool ImageSection::isNamed(std::string_view wanted) const noexcept {
    return wanted.size() < sizeof name && std::memcmp(name, wanted.data(), wanted.size()) == 0 &&
           name[wanted.size()] == '\0';
}

std::vector<ImageSection> readSections(const std::uint8_t* base, std::size_t size) {
    std::vector<ImageSection> sections;
    const std::size_t nt = ntHeadersOffset(base, size, kOptionalHeaderStart);
    if (nt == 0) return sections;
    const std::size_t count = readAt<std::uint16_t>(base + nt + kSectionCountField);
    const std::size_t table =
        nt + kOptionalHeaderStart + readAt<std::uint16_t>(base + nt + kOptionalHeaderSizeField);
    if (count == 0 || table > size || (size - table) / kSectionEntrySize < count) return sections;

    sections.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = base + table + i * kSectionEntrySize;
        ImageSection section{};
        std::memcpy(section.name, entry, sizeof section.name);
        const std::size_t address = readAt<std::uint32_t>(entry + kSectionAddressField);
        const std::size_t rawSize = readAt<std::uint32_t>(entry + kSectionRawSizeField);
        // The raw size is rounded to the file alignment, which may reach past the last mapped page of a
        // hand-made or damaged image; reading stops at the image's end instead.
        const std::size_t start = address < size ? address : size;
        const std::size_t stop = rawSize < size - start ? start + rawSize : size;
        section.begin = base + start;
        section.end = base + stop;
        sections.push_back(section);
    }
    return sections;
}

std::size_t mappedImageSize(const std::uint8_t* base, std::size_t headerBytes) noexcept {
    const std::size_t nt = ntHeadersOffset(base, headerBytes, kSizeOfImageField + 4);
    if (nt == 0) return 0;
    return readAt<std::uint32_t>(base + nt + kSizeOfImageField);
}

}  // namespace qk

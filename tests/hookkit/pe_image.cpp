#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qk::hookkit::testing {
namespace {

template <class T>
bool readAt(const std::vector<std::uint8_t>& file, std::size_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

}  // namespace

std::optional<PeImage> PeImage::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    PeImage img;
    img.file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto& f = img.file_;

    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0, signature = 0;
    if (!readAt(f, 0, mz) || mz != 0x5A4D || !readAt(f, 0x3C, peOffset)) return std::nullopt;
    if (!readAt(f, peOffset, signature) || signature != 0x00004550) return std::nullopt;
    const std::size_t coff = peOffset + 4;
    std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0, magic = 0;
    if (!readAt(f, coff, machine) || machine != 0x8664) return std::nullopt;
    if (!readAt(f, coff + 2, sectionCount) || !readAt(f, coff + 16, optionalSize)) return std::nullopt;
    const std::size_t optional = coff + 20;
    if (!readAt(f, optional, magic) || magic != 0x20B) return std::nullopt;

    // PE32+ optional header: the data directories start at offset 112; entry 3 is the exception table.
    std::uint32_t pdataRva = 0, pdataSize = 0;
    if (!readAt(f, optional + 112 + 3 * 8, pdataRva) || !readAt(f, optional + 112 + 3 * 8 + 4, pdataSize)) {
        return std::nullopt;
    }

    const std::size_t table = optional + optionalSize;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = table + i * 40;
        Section sec{};
        if (!readAt(f, s + 8, sec.virtualSize) || !readAt(f, s + 12, sec.rva) ||
            !readAt(f, s + 16, sec.rawSize) || !readAt(f, s + 20, sec.fileOffset)) {
            return std::nullopt;
        }
        img.sections_.push_back(sec);
    }

    const auto pdata = img.bytesAt(pdataRva);
    for (std::size_t off = 0; off + 12 <= std::min<std::size_t>(pdata.size(), pdataSize); off += 12) {
        FunctionRange r;
        std::memcpy(&r.begin, pdata.data() + off, 4);
        std::memcpy(&r.end, pdata.data() + off + 4, 4);
        if (r.begin < r.end) img.functions_.push_back(r);
    }
    std::sort(img.functions_.begin(), img.functions_.end(),
              [](const FunctionRange& a, const FunctionRange& b) { return a.begin < b.begin; });
    img.functions_.erase(
        std::unique(img.functions_.begin(), img.functions_.end(),
                    [](const FunctionRange& a, const FunctionRange& b) { return a.begin == b.begin; }),
        img.functions_.end());
    return img;
}

std::span<const std::uint8_t> PeImage::bytesAt(std::uint32_t rva) const {
    for (const auto& s : sections_) {
        const std::uint32_t size = std::min(s.virtualSize, s.rawSize);
        if (rva >= s.rva && rva < s.rva + size) {
            const std::size_t off = s.fileOffset + (rva - s.rva);
            if (off >= file_.size()) return {};
            return std::span<const std::uint8_t>(file_).subspan(
                off, std::min<std::size_t>(size - (rva - s.rva), file_.size() - off));
        }
    }
    return {};
}

}  // namespace qk::hookkit::testing

/*
 * Tells an archive's format by comparing a file's first bytes with fixed signatures;
 * formatOfFile() fetches those bytes and leaves the decision to formatBySignature().
 */
#include "mods/import/archive_signature.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace qk {

namespace {

constexpr std::uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint8_t kRar[] = {'R', 'a', 'r', '!', 0x1A, 0x07};  // RAR 4 and RAR 5 alike
// A local file header, or the end record of an archive with no entries.
constexpr std::uint8_t kZipEntry[] = {'P', 'K', 0x03, 0x04};
constexpr std::uint8_t kZipEmpty[] = {'P', 'K', 0x05, 0x06};

// A head shorter than the signature never matches. The size test has to come first, since
// std::equal would otherwise read past the end of `head`.
bool startsWith(std::span<const std::uint8_t> head, std::span<const std::uint8_t> signature) noexcept {
    return head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin());
}

}  // namespace

ArchiveFormat formatBySignature(std::span<const std::uint8_t> head) noexcept {
    if (startsWith(head, kSevenZip)) return ArchiveFormat::sevenZip;
    if (startsWith(head, kRar)) return ArchiveFormat::rar;
    if (startsWith(head, kZipEntry) || startsWith(head, kZipEmpty)) return ArchiveFormat::zip;
    return ArchiveFormat::none;
}

ArchiveFormat formatOfFile(const std::filesystem::path& file) noexcept {
    try {
        std::ifstream in(file, std::ios::binary);
        std::array<std::uint8_t, 8> head{};
        // Eight bytes cover the longest signature, which has six. A short file makes the read fail
        // without throwing, and gcount() still tells how much arrived: a three-byte file passes on
        // three bytes and an unopened one none, so both end as ArchiveFormat::none.
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        return formatBySignature(std::span(head.data(), static_cast<std::size_t>(in.gcount())));
    } catch (...) {
        return ArchiveFormat::none;
    }
}

const char* formatName(ArchiveFormat format) noexcept {
    switch (format) {
        case ArchiveFormat::sevenZip:
            return "7z";
        case ArchiveFormat::rar:
            return "RAR";
        case ArchiveFormat::zip:
            return "zip";
        case ArchiveFormat::none:
            break;
    }
    return "unknown";
}

}  // namespace qk

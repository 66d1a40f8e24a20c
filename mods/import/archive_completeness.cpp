#include "mods/import/archive_completeness.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/import/archive_fields.h"

namespace qk {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool startsWith(Bytes bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// True when all of `bytes` (fewer than the signature's) begin `signature`: a copy that has only just begun.
bool beginsSignature(Bytes bytes, std::string_view signature) {
    return bytes.size() < signature.size() && startsWith(bytes, signature.substr(0, bytes.size()));
}

bool allZero(Bytes bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::uint32_t crc32(Bytes bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

std::string entries(std::uint64_t n) {
    return number(n) + (n == 1 ? " entry" : " entries");
}

ArchiveEndCheck complete(std::string detail) {
    return {ArchiveEnd::complete, std::move(detail)};
}
ArchiveEndCheck incomplete(std::string detail) {
    return {ArchiveEnd::incomplete, std::move(detail)};
}
ArchiveEndCheck unknown(std::string detail) {
    return {ArchiveEnd::unknown, std::move(detail)};
}

// The file's bytes, read only inside [0, size).
class File {
public:
    File(std::uint64_t size, const ReadAt& read) : size_(size), read_(read) {}

    std::uint64_t size() const { return size_; }

    /// The bytes at `offset` that fit into `buffer` and the file: fewer at the end of the file. Empty when
    /// the read fails.
    Bytes readUpTo(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
        if (offset >= size_) return {};
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
        if (!read_(offset, buffer.first(count))) return {};
        return buffer.first(count);
    }

    /// Reads all of `out` at `offset`; false when it does not lie inside the file or the read fails.
    bool readAll(std::uint64_t offset, std::span<std::uint8_t> out) const {
        return offset <= size_ && out.size() <= size_ - offset && read_(offset, out);
    }

private:
    std::uint64_t size_;
    const ReadAt& read_;
};

// A block of a RAR chain whose data reaches past the end of the file.
std::string pastTheEnd(std::uint64_t block, bool isFile, std::uint64_t fileCount) {
    if (isFile) return "entry " + number(fileCount + 1) + " runs past the end of the file";
    return "block " + number(block) + " runs past the end of the file, after " + entries(fileCount);
}

ArchiveEndCheck cannotRead(std::uint64_t offset) {
    // The bytes were inside the file a moment ago: it shrank, or the disk failed. Either way, not now.
    return incomplete("could not read the file at byte " + number(offset));
}

constexpr std::string_view kRar4Signature("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// RAR 4: a chain of blocks, each CRC (2), type (1), flags (2), header size (2), then the rest of the header;
// the block's data (if any) follows the header. File and service blocks hold their packed size in the 4
// bytes after the 7 and, with flag 0x100, its high half 32 bytes into the header; other blocks with flag
// 0x8000 hold their data's size in those 4 bytes.
ArchiveEndCheck checkRar4(const File& file) {
    constexpr std::uint8_t kMain = 0x73, kFile = 0x74, kService = 0x7A, kEnd = 0x7B;
    constexpr std::uint16_t kLongBlock = 0x8000, kLarge = 0x0100, kMainEncrypted = 0x0080;
    constexpr std::size_t kBase = 7, kFileFixed = 32, kFileLarge = 40;
    std::uint64_t at = kRar4Signature.size();
    std::uint64_t fileCount = 0;
    // Every block takes at least 7 bytes, so the walk ends within size / 7 blocks.
    for (std::uint64_t block = 1;; ++block) {
        if (at == file.size()) return incomplete("no end-of-archive block after " + entries(fileCount));
        std::array<std::uint8_t, kFileLarge> buffer{};
        const Bytes header = file.readUpTo(at, buffer);
        if (header.empty()) return cannotRead(at);
        if (header.size() < kBase)
            return incomplete("block " + number(block) + " is cut off after " + entries(fileCount));
        const std::uint8_t type = header[2];
        const std::uint16_t flags = get16(header, 3);
        const std::uint16_t headerSize = get16(header, 5);
        if (allZero(header.first(kBase)))
            return incomplete("zeros where block " + number(block) + " should begin, after " +
                              entries(fileCount) + ": the rest is not written yet");
        if (headerSize < kBase)
            return unknown("block " + number(block) + " has a header of " + number(headerSize) + " bytes");
        if (headerSize > file.size() - at)
            return incomplete("the header of block " + number(block) + " runs past the end of the file");
        if (type == kEnd) return complete("end-of-archive block after " + entries(fileCount));
        if (type == kMain && (flags & kMainEncrypted)) return unknown("the block headers are encrypted");

        std::uint64_t dataSize = 0;
        if (type == kFile || type == kService) {
            const bool large = flags & kLarge;
            if (headerSize < (large ? kFileLarge : kFileFixed))
                return unknown("the file header of block " + number(block) + " is too short");
            dataSize = get32(header, kBase) | (large ? std::uint64_t{get32(header, kFileFixed)} << 32 : 0);
        } else if (flags & kLongBlock) {
            if (headerSize < kBase + 4)
                return unknown("block " + number(block) + " has no room for its data's size");
            dataSize = get32(header, kBase);
        }
        const std::uint64_t end = addSaturated(at + headerSize, dataSize);
        if (end > file.size()) return incomplete(pastTheEnd(block, type == kFile, fileCount));
        if (type == kFile) ++fileCount;
        at = end;
    }
}

// A RAR 5 number: little-endian groups of 7 bits, the high bit set on every byte but the last.
std::optional<std::uint64_t> readVint(Bytes bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const std::uint8_t b = bytes[at++];
        const std::uint64_t part = b & 0x7F;
        if (shift == 63 && part > 1) return std::nullopt;  // more than 64 bits
        value |= part << shift;
        if (!(b & 0x80)) return value;
    }
    return std::nullopt;
}

// RAR 5: a chain of blocks, each CRC-32 (4), header size (vint), then the header: type, flags, the extra
// area's size (flag 1) and the data's size (flag 2), all vints; the data follows the header.
ArchiveEndCheck checkRar5(const File& file) {
    constexpr std::uint64_t kFile = 2, kEncryption = 4, kEnd = 5;
    constexpr std::uint64_t kHasExtra = 0x1, kHasData = 0x2;
    // RAR writes header sizes of at most 3 vint bytes.
    constexpr std::uint64_t kMaxHeader = 2 * 1024 * 1024;
    constexpr std::size_t kCrc = 4;
    std::uint64_t at = kRar5Signature.size();
    std::uint64_t fileCount = 0;
    // Every block takes at least 6 bytes (CRC, a header size, a type), so the walk ends within size / 6.
    for (std::uint64_t block = 1;; ++block) {
        if (at == file.size()) return incomplete("no end-of-archive block after " + entries(fileCount));
        // CRC, the header size and four vints of at most 10 bytes each.
        std::array<std::uint8_t, kCrc + 5 * 10> buffer{};
        const Bytes bytes = file.readUpTo(at, buffer);
        if (bytes.empty()) return cannotRead(at);
        const bool fileEndsHere = bytes.size() < buffer.size();
        if (allZero(bytes.first(std::min<std::size_t>(bytes.size(), kCrc + 1))))
            return incomplete("zeros where block " + number(block) + " should begin, after " +
                              entries(fileCount) + ": the rest is not written yet");
        std::size_t next = kCrc;
        const auto headerSize = readVint(bytes, next);
        if (!headerSize) {
            if (fileEndsHere) return incomplete("block " + number(block) + " is cut off");
            return unknown("block " + number(block) + " has a damaged header size");
        }
        if (*headerSize == 0 || *headerSize > kMaxHeader)
            return unknown("block " + number(block) + " has a header of " + number(*headerSize) + " bytes");
        const std::uint64_t headerEnd = at + next + *headerSize;  // small terms: no overflow
        if (headerEnd > file.size())
            return incomplete("the header of block " + number(block) + " runs past the end of the file");

        const Bytes fields =
            bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), next + *headerSize)));
        const auto type = readVint(fields, next);
        const auto flags = type ? readVint(fields, next) : std::nullopt;
        std::optional<std::uint64_t> extraSize = 0, dataSize = 0;
        if (flags && (*flags & kHasExtra)) extraSize = readVint(fields, next);
        if (flags && extraSize && (*flags & kHasData)) dataSize = readVint(fields, next);
        if (!type || !flags || !extraSize || !dataSize)
            return unknown("block " + number(block) + " has a damaged header");

        if (*type == kEnd) return complete("end-of-archive block after " + entries(fileCount));
        if (*type == kEncryption) return unknown("the archive's headers are encrypted");
        const std::uint64_t end = addSaturated(headerEnd, *dataSize);
        if (end > file.size()) return incomplete(pastTheEnd(block, *type == kFile, fileCount));
        if (*type == kFile) ++fileCount;
        at = end;
    }
}

ArchiveEndCheck checkRar(const File& file) {
    std::array<std::uint8_t, kRar5Signature.size()> buffer{};
    const Bytes start = file.readUpTo(0, buffer);
    if (file.size() > 0 && start.empty()) return cannotRead(0);
    if (startsWith(start, kRar5Signature)) return checkRar5(file);
    if (startsWith(start, kRar4Signature)) return checkRar4(file);
    if (beginsSignature(start, kRar4Signature) || beginsSignature(start, kRar5Signature))
        return incomplete("the file ends inside the RAR signature");
    return unknown("no RAR signature at the start (a self-extracting archive?)");
}

// 7z: a 32-byte signature header: signature (6), version (2), the CRC-32 of the next 20 bytes (4), and
// those: the offset of the archive's header after the 32 bytes (8), its size (8), its CRC (4). 7-Zip writes
// the 20 bytes last, over zeros, once the header is written: zeros there are a copy under way.
ArchiveEndCheck checkSevenZip(const File& file) {
    constexpr std::string_view kSignature("7z\xBC\xAF\x27\x1C", 6);
    constexpr std::size_t kStart = 32, kCrcAt = 8, kFieldsAt = 12;
    std::array<std::uint8_t, kStart> buffer{};
    const Bytes start = file.readUpTo(0, buffer);
    if (file.size() > 0 && start.empty()) return cannotRead(0);
    if (!startsWith(start, kSignature) && !beginsSignature(start, kSignature))
        return unknown("no 7z signature at the start (a self-extracting archive?)");
    if (start.size() < kStart) return incomplete("the file ends inside the 7z signature header");
    if (allZero(start.subspan(kCrcAt))) return incomplete("the start header is not written yet");
    // Written and wrong is damage, not a copy under way: the reader says so.
    if (crc32(start.subspan(kFieldsAt)) != get32(start, kCrcAt))
        return unknown("the start header fails its CRC");
    const std::uint64_t offset = get64(start, kFieldsAt);
    const std::uint64_t size = get64(start, kFieldsAt + 8);
    if (size == 0) return unknown("the archive has no header (an empty archive)");
    const std::uint64_t end = addSaturated(addSaturated(kStart, offset), size);
    if (end > file.size())
        return incomplete("the archive's header ends at byte " + number(end) +
                          ", past the end of the file (" + number(file.size()) + " bytes)");
    return complete("the archive's header lies inside the file");
}

// zip: the end-of-central-directory record lies in the last 22 bytes and the comment after it (up to
// 65,535 bytes); a zip64 locator just before it leads to the zip64 end record, which then holds the
// directory's place. The directory lies before the record that points at it.
constexpr std::uint32_t kZipEnd = 0x06054b50, kZip64Locator = 0x07064b50, kZip64End = 0x06064b50;
constexpr std::uint32_t kZipCentral = 0x02014b50;
constexpr std::size_t kZipEndSize = 22, kZip64LocatorSize = 20, kZip64EndSize = 56;

// Why the end record at `endAt` leads to no directory inside the file; nothing when it does.
std::optional<std::string> directoryMisplaced(const File& file, Bytes end, std::uint64_t endAt) {
    std::uint64_t count = get16(end, 10);
    std::uint64_t size = get32(end, 12);
    std::uint64_t offset = get32(end, 16);
    std::uint64_t limit = endAt;
    std::array<std::uint8_t, kZip64LocatorSize> locator{};
    if (endAt >= kZip64LocatorSize && file.readAll(endAt - kZip64LocatorSize, locator) &&
        get32(locator, 0) == kZip64Locator) {
        const std::uint64_t locatorAt = endAt - kZip64LocatorSize;
        const std::uint64_t end64At = get64(locator, 8);
        if (end64At > locatorAt || locatorAt - end64At < kZip64EndSize)
            return "the zip64 end record would lie past its locator";
        std::array<std::uint8_t, kZip64EndSize> end64{};
        if (!file.readAll(end64At, end64) || get32(end64, 0) != kZip64End)
            return "no zip64 end record where its locator points";
        count = get64(end64, 32);
        size = get64(end64, 40);
        offset = get64(end64, 48);
        limit = end64At;
    }
    if (offset > limit || size > limit - offset)
        return "the central directory would reach past its end record";
    if (size == 0) {
        if (count != 0) return "an end record of " + entries(count) + " with an empty directory";
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> signature{};
    if (!file.readAll(offset, signature) || get32(signature, 0) != kZipCentral)
        return "no central directory where the end record points";
    return std::nullopt;
}

ArchiveEndCheck checkZip(const File& file) {
    constexpr std::string_view kLocalSignature("PK\x03\x04", 4), kEndSignature("PK\x05\x06", 4);
    constexpr std::uint64_t kTailSize = 0xFFFF + kZipEndSize;
    std::array<std::uint8_t, 4> buffer{};
    const Bytes start = file.readUpTo(0, buffer);
    if (file.size() > 0 && start.empty()) return cannotRead(0);
    // An archive of no entries is its end record alone.
    const bool zipStart = startsWith(start, kLocalSignature) || startsWith(start, kEndSignature) ||
                          beginsSignature(start, kLocalSignature) || beginsSignature(start, kEndSignature);

    std::optional<std::string> misplaced;
    if (file.size() >= kZipEndSize) {
        const std::uint64_t tailSize = std::min(file.size(), kTailSize);
        const std::uint64_t tailStart = file.size() - tailSize;
        std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
        if (!file.readAll(tailStart, tail)) return cannotRead(tailStart);
        // Readers take the last end record whose comment fits; one further back may be a stored zip's.
        for (std::size_t at = tail.size() - kZipEndSize + 1; at-- > 0;) {
            const Bytes end = Bytes(tail).subspan(at, kZipEndSize);
            if (get32(end, 0) != kZipEnd) continue;
            if (get16(end, 20) > tail.size() - at - kZipEndSize) {
                if (!misplaced) misplaced = "the end record's comment runs past the end of the file";
                continue;
            }
            auto why = directoryMisplaced(file, end, tailStart + at);
            if (!why) return complete("the central directory lies inside the file");
            if (!misplaced) misplaced = std::move(why);
        }
    }
    if (!zipStart) return unknown("neither a zip record at the start nor an end record that leads to one");
    return incomplete(misplaced ? *misplaced : "no end-of-central-directory record");
}

}  // namespace

ArchiveEndCheck checkArchiveEnd(ArchiveFormat format, std::uint64_t fileSize, const ReadAt& read) {
    const File file(fileSize, read);
    // A copy begins as an empty file.
    if (format != ArchiveFormat::none && fileSize == 0) return incomplete("the file is empty");
    switch (format) {
        case ArchiveFormat::rar:
            return checkRar(file);
        case ArchiveFormat::sevenZip:
            return checkSevenZip(file);
        case ArchiveFormat::zip:
            return checkZip(file);
        case ArchiveFormat::none:
            break;
    }
    return unknown("not an archive format");
}

}  // namespace qk

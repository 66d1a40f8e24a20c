#include "mods/import/zip_layout.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "mods/import/archive_fields.h"

namespace qk {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
// The longest comment an end record can carry, and the record and the zip64 locator before it.
constexpr std::uint64_t kTailSize = 0xFFFF + kEndSize + kEnd64LocatorSize;

// Replaces the 32-bit fields that hold the zip64 marker with the values of the zip64 extra field, in the
// order the format gives them. False when the field is missing or too short.
bool applyZip64(std::span<const std::uint8_t> extra, StoredEntry& entry, bool sizeMarked,
                bool compressedMarked, bool offsetMarked) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = get16(extra, at);
        const std::uint16_t length = get16(extra, at + 2);
        if (at + 4 + length > extra.size()) return false;
        if (id == kZip64Extra) {
            const auto field = extra.subspan(at + 4, length);
            std::size_t next = 0;
            auto take = [&](std::uint64_t& value) {
                if (next + 8 > field.size()) return false;
                value = get64(field, next);
                next += 8;
                return true;
            };
            return (!sizeMarked || take(entry.size)) && (!compressedMarked || take(entry.compressedSize)) &&
                   (!offsetMarked || take(entry.headerOffset));
        }
        at += 4 + length;
    }
    return false;
}

// The directory that the end record at `endAt` (an offset in `tail`, which starts at `tailStart` in the file)
// leads to, or nothing when it leads to none that can be read.
std::optional<std::vector<StoredEntry>> directoryAt(std::span<const std::uint8_t> tail,
                                                    std::uint64_t tailStart, std::size_t endAt,
                                                    std::uint64_t fileSize, const ReadAt& read) {
    std::uint64_t count = get16(tail, endAt + 10);
    std::uint64_t directorySize = get32(tail, endAt + 12);
    std::uint64_t directoryOffset = get32(tail, endAt + 16);
    bool zip64 = false;
    if (endAt >= kEnd64LocatorSize && get32(tail, endAt - kEnd64LocatorSize) == kEnd64LocatorSignature) {
        const std::uint64_t end64At = get64(tail, endAt - kEnd64LocatorSize + 8);
        std::array<std::uint8_t, kEnd64Size> end64{};
        if (end64At > fileSize || !read(end64At, end64) || get32(end64, 0) != kEnd64Signature)
            return std::nullopt;
        count = get64(end64, 32);
        directorySize = get64(end64, 40);
        directoryOffset = get64(end64, 48);
        zip64 = true;
    }
    const std::uint64_t endInFile = tailStart + endAt;
    if (directoryOffset > endInFile || directorySize > endInFile - directoryOffset) return std::nullopt;

    std::vector<std::uint8_t> directory(static_cast<std::size_t>(directorySize));
    if (!directory.empty() && !read(directoryOffset, directory)) return std::nullopt;
    std::vector<StoredEntry> entries;
    std::size_t at = 0;
    while (at < directory.size()) {
        if (directory.size() - at < kCentralSize) return std::nullopt;
        const std::span<const std::uint8_t> record(directory.data() + at, directory.size() - at);
        if (get32(record, 0) != kCentralSignature) return std::nullopt;
        const std::size_t nameLength = get16(record, 28);
        const std::size_t extraLength = get16(record, 30);
        const std::size_t commentLength = get16(record, 32);
        const std::size_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (recordSize > record.size()) return std::nullopt;
        StoredEntry entry;
        entry.crc = get32(record, 16);
        entry.compressedSize = get32(record, 20);
        entry.size = get32(record, 24);
        entry.headerOffset = get32(record, 42);
        const bool compressedMarked = entry.compressedSize == kMarker32;
        const bool sizeMarked = entry.size == kMarker32;
        const bool offsetMarked = entry.headerOffset == kMarker32;
        if ((compressedMarked || sizeMarked || offsetMarked) &&
            !applyZip64(record.subspan(kCentralSize + nameLength, extraLength), entry, sizeMarked,
                        compressedMarked, offsetMarked))
            return std::nullopt;
        entries.push_back(entry);
        at += recordSize;
    }
    // Archivers that avoid zip64 store the count modulo 65536; the directory's size is what counts then.
    if (zip64 ? entries.size() != count : entries.size() < count || (entries.size() - count) % 0x10000 != 0)
        return std::nullopt;

    for (StoredEntry& entry : entries) {
        // The data begins after the local header, whose name and extra field need not match the directory's.
        std::uint64_t headerSize = kLocalSize;
        std::array<std::uint8_t, kLocalSize> local{};
        if (entry.headerOffset < fileSize && read(entry.headerOffset, local) &&
            get32(local, 0) == kLocalSignature)
            headerSize += get16(local, 26) + get16(local, 28);
        entry.end = addSaturated(addSaturated(entry.headerOffset, headerSize), entry.compressedSize);
    }
    return entries;
}

}  // namespace

ZipLayout readZipLayout(std::uint64_t fileSize, const ReadAt& read) {
    ZipLayout layout;
    if (fileSize < kEndSize) return layout;
    const std::uint64_t tailSize = std::min(fileSize, kTailSize);
    const std::uint64_t tailStart = fileSize - tailSize;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    if (!read(tailStart, tail)) return layout;

    // Every end record that leads to a readable directory is a directory some reader may take.
    bool found = false;
    for (std::size_t at = 0; at + kEndSize <= tail.size(); ++at) {
        if (get32(tail, at) != kEndSignature) continue;
        auto entries = directoryAt(tail, tailStart, at, fileSize, read);
        if (!entries) continue;
        if (found && *entries != layout.entries) {
            layout.status = LayoutStatus::ambiguous;
            layout.entries.clear();
            return layout;
        }
        layout.entries = std::move(*entries);
        found = true;
    }
    if (found) layout.status = LayoutStatus::read;
    return layout;
}

std::optional<std::pair<std::size_t, std::size_t>> findSharedData(std::span<const StoredEntry> entries) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].headerOffset < entries[b].headerOffset;
    });
    // Sorted by where they begin, an entry shares bytes with an earlier one exactly when it begins before
    // the furthest end seen so far.
    std::size_t furthest = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const StoredEntry& entry = entries[order[k]];
        if (k > 0 && entry.headerOffset < entries[order[furthest]].end)
            return std::pair{std::min(order[furthest], order[k]), std::max(order[furthest], order[k])};
        if (k == 0 || entry.end > entries[order[furthest]].end) furthest = k;
    }
    return std::nullopt;
}

}  // namespace qk

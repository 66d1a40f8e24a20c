#pragma once
// Where each entry of a zip archive lies in the archive file. The zip library does not tell where an entry's
// stored data begins, and an archive whose entries share their stored data (a zip bomb: a hundred directory
// entries pointing at one deflated block) unpacks to a hundred times what it holds. So the central directory
// is read here a second time, byte by byte, to see every entry's range in the file.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qk {

/// One entry as the central directory and its local header place it.
struct StoredEntry {
    std::uint64_t headerOffset = 0;  // where the local header begins
    std::uint64_t end = 0;           // one past the last byte of the stored data
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const StoredEntry&) const = default;
};

/// Reads `out.size()` bytes at `offset` of the archive file; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

enum class LayoutStatus {
    read,
    unreadable,  // no end record leads to a directory that can be read
    ambiguous,   // several end records lead to different directories; which one a reader takes is unknown
};

struct ZipLayout {
    LayoutStatus status = LayoutStatus::unreadable;
    std::vector<StoredEntry> entries;  // in directory order, as the zip library numbers them
};

/// Reads the layout of an archive file of `fileSize` bytes. Allocates no more than the directory's size.
[[nodiscard]] ZipLayout readZipLayout(std::uint64_t fileSize, const ReadAt& read);

/// Two entries (directory positions) whose stored ranges share a byte, or nothing.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> findSharedData(
    std::span<const StoredEntry> entries);

}  // namespace qk

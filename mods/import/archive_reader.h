#pragma once
// What the import asks of a reader of one archive format: the directory (name, kind, size, checksum where the
// format has one) and an entry's bytes in order. The rules that decide what is written, and the writing, are
// the same for every format (import_plan.h, mod_writer.h).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/import/import_refusal.h"

namespace qk {

enum class ArchiveEntryKind : std::uint8_t {
    file,
    directory,
    link,   // a symbolic or hard link: never written, since a link unpacked can lead anywhere
    other,  // a device, a pipe: nothing a mod holds
};

/// One entry of an archive's directory.
struct ArchiveEntry {
    std::string name;         // narrow text as stored (either separator); the entry's whole identity
    bool nameIsExact = true;  // false when `name` only approximates a stored name with no narrow form
    ArchiveEntryKind kind = ArchiveEntryKind::file;
    std::uint64_t size = 0;  // uncompressed, as the directory says
    std::optional<std::uint32_t> crc;
    std::time_t modified = -1;  // -1: none
    bool encrypted = false;
    /// The name of the compression method the reader cannot decode the entry's data with ("PPMd"); empty when
    /// it can, or when the format names it only once the data is read (7z, RAR: then read() says so).
    std::string unreadableMethod;
};

/// Takes an entry's bytes as they are decoded, in order.
class EntrySink {
public:
    /// False when the bytes could not be kept: the reading stops.
    [[nodiscard]] virtual bool put(const char* data, std::size_t size) noexcept = 0;

protected:
    ~EntrySink() = default;
};

enum class ReadStatus {
    read,        // every byte went to the sink, and the format's checks passed
    damaged,     // the archive's data: damaged, cut short, longer than stated; reading again cannot help
    sinkFailed,  // the sink refused a piece
    unsupportedMethod,  // compressed with a method the reader cannot decode (see unreadableMethod)
};

/// Reads one archive at a time; closed between archives.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;

    /// Opens `archive` and reads its whole directory; the reason when it cannot be taken as an archive of the
    /// format.
    [[nodiscard]] virtual std::optional<ImportRefusal> open(
        const std::filesystem::path& archive) noexcept = 0;
    /// Releases the archive; nothing when none is open.
    virtual void close() noexcept = 0;
    /// The open archive's directory, in archive order (empty when none is open).
    [[nodiscard]] virtual const std::vector<ArchiveEntry>& entries() const noexcept = 0;
    /// Decodes file entry `index` into `sink`. Entries are asked for in ascending order, each at most once;
    /// after a `damaged` or `unsupportedMethod` answer the archive is not read further (an entry after damage
    /// in a solid block could only be reached by decoding from the start again).
    [[nodiscard]] virtual ReadStatus read(std::size_t index, EntrySink& sink) noexcept = 0;
    /// What the archive library said of the last `damaged` read, in its own words; empty when it said
    /// nothing (a size or position that disagrees with the directory is found here, not by the library).
    [[nodiscard]] virtual const std::string& damageReason() const noexcept = 0;
};

}  // namespace qk

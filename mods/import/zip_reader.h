#pragma once
// The few operations of a zip reader that the archive import needs, over libzip. Entry names come back as
// the bytes stored in the archive (no re-encoding), and an entry is written straight from the archive to
// its file and given the entry's date and time.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mods/import/entry_reader.h"
#include "mods/import/import_progress.h"
#include "mods/import/zip_layout.h"

struct zip;

namespace qk {

/// Reads one archive at a time. Closed between archives.
class ZipReader final : public EntryReader {
public:
    ZipReader() = default;
    ~ZipReader() override { close(); }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    /// Opens an archive and reads its directory. False when the file cannot be read or is no zip archive.
    [[nodiscard]] bool open(const std::filesystem::path& archive) noexcept override;
    /// Releases the archive file; nothing when none is open.
    void close() noexcept override;
    [[nodiscard]] bool isOpen() const noexcept { return archive_ != nullptr; }

    /// Number of entries of the open archive (0 when none is open).
    [[nodiscard]] std::uint64_t entryCount() const noexcept override;
    /// The name of entry `index` as stored, or an empty view for a bad index. Valid while the archive is
    /// open.
    [[nodiscard]] std::string_view entryName(std::uint64_t index) const noexcept override;
    /// True when entry `index` is a folder: its name ends in '/' or its attributes carry the DOS folder bit.
    [[nodiscard]] bool isDirectory(std::uint64_t index) const noexcept override;
    /// The uncompressed size that the directory gives entry `index`, or 0 when it cannot be read.
    [[nodiscard]] std::uint64_t declaredSize(std::uint64_t index) const noexcept override;
    /// Where the open archive's entries lie in its file, read from the file itself. Only a layout whose
    /// entries agree with the zip library's own (count, sizes, checksums) comes back as read.
    [[nodiscard]] ZipLayout layout() const;
    /// Writes entry `index` to `target` (created or truncated) and stamps it with the entry's modification
    /// time. A file that could not be written whole is removed again: a cut-off texture or model handed to
    /// the game is worse than none. A regular file there already with the entry's size and checksum is left
    /// alone. Data longer than the directory says makes the entry unreadable: it would be a lie to fill a
    /// disk with.
    [[nodiscard]] ExtractResult extractToFile(std::uint64_t index,
                                              const std::filesystem::path& target) noexcept override;

    /// Where extractToFile counts the bytes it writes; none counts nothing.
    void reportTo(ImportProgress* progress) noexcept { progress_ = progress; }

private:
    zip* archive_ = nullptr;
    ImportProgress* progress_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace qk

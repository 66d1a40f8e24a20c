#pragma once
// What the archive import asks of a reader of one archive format: the directory's names, kinds and sizes,
// and one entry written to its file.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qk {

/// How writing one entry to its file ended.
enum class ExtractResult {
    extracted,
    alreadyThere,     // the file held the entry's bytes already and was left as it was
    entryUnreadable,  // the archive's data: damaged, encrypted, cut short; trying again cannot help
    notWritten,       // the disk's side: the file could not be created or written (full, locked, in the way)
    notAFile,         // a link or device entry: links are not followed, so nothing is written for it
};

/// Reads one archive at a time. Closed between archives.
class EntryReader {
public:
    virtual ~EntryReader() = default;

    /// Opens an archive and reads its directory. False when the file cannot be read or is not of the format.
    [[nodiscard]] virtual bool open(const std::filesystem::path& archive) noexcept = 0;
    /// Releases the archive file; nothing when none is open.
    virtual void close() noexcept = 0;
    /// Number of entries of the open archive (0 when none is open).
    [[nodiscard]] virtual std::uint64_t entryCount() const noexcept = 0;
    /// The name of entry `index` as narrow text, or an empty view for a bad index. Valid while the archive
    /// is open.
    [[nodiscard]] virtual std::string_view entryName(std::uint64_t index) const noexcept = 0;
    /// False when the entry's stored name has no exact narrow form, so entryName() is only an approximation
    /// fit for the log.
    [[nodiscard]] virtual bool nameIsExact(std::uint64_t) const noexcept { return true; }
    /// True when entry `index` is a folder.
    [[nodiscard]] virtual bool isDirectory(std::uint64_t index) const noexcept = 0;
    /// The uncompressed size that the directory gives entry `index`, or 0 when it cannot be read.
    [[nodiscard]] virtual std::uint64_t declaredSize(std::uint64_t index) const noexcept = 0;
    /// Writes entry `index` to `target` and stamps it with the entry's modification time. A file that could
    /// not be written whole is removed again; a file that holds the entry's bytes already is left alone.
    [[nodiscard]] virtual ExtractResult extractToFile(std::uint64_t index,
                                                      const std::filesystem::path& target) noexcept = 0;
};

}  // namespace qk

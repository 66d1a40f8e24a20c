#pragma once
// The zip archive reader, over libzip. Entry names come back as the bytes stored in the archive, in the
// narrow code page, except those the archive marks as UTF-8, which are converted to it. Before an archive is
// taken, its central directory is read a second time byte by byte (zip_layout.h): a directory that reads in
// more than one way, or entries that share stored data (a zip bomb), keep the archive.
#include <filesystem>
#include <string>
#include <vector>

#include "mods/import/archive_reader.h"

struct zip;
struct zip_error;

namespace qk {

class ZipReader final : public ArchiveReader {
public:
    ZipReader() = default;
    ~ZipReader() override { close(); }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    [[nodiscard]] std::optional<ImportRefusal> open(const std::filesystem::path& archive) noexcept override;
    void close() noexcept override;
    [[nodiscard]] const std::vector<ArchiveEntry>& entries() const noexcept override { return entries_; }
    /// Data longer than the directory says, or a checksum that differs, is damage: it would be a lie to fill
    /// a disk with.
    [[nodiscard]] ReadStatus read(std::size_t index, EntrySink& sink) noexcept override;
    [[nodiscard]] const std::string& damageReason() const noexcept override { return damageReason_; }

private:
    [[nodiscard]] std::optional<ImportRefusal> checkLayout(const std::filesystem::path& archive) const;
    void readDirectory();
    void noteDamage(zip_error* error) noexcept;
    /// An entry of a method libzip does not decode (zip_codecs.h), decoded here from its stored bytes.
    [[nodiscard]] ReadStatus readDecodedHere(std::size_t index, EntrySink& sink) noexcept;

    zip* archive_ = nullptr;
    std::vector<ArchiveEntry> entries_;
    std::vector<std::uint16_t> methods_;  // each entry's compression method
    std::string damageReason_;
};

}  // namespace qk

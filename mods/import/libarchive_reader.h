#pragma once
// The reader of .7z and .rar archives, over libarchive. libarchive reads an archive as a stream: the
// directory is read once when the archive opens (entries skipped, nothing decompressed), and entries are
// decoded in archive order in a second pass, on a thread of its own that decompresses ahead while the import
// writes the files: a solid archive is one long stream, and decompressing and writing one after the other
// takes half as long again. The pass never starts over: after damage in a solid block, an entry further on
// could only be reached by decoding everything before it again, for an archive that is kept anyway.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/import/archive_reader.h"
#include "mods/mod_names.h"

struct archive;

namespace qk {

class LibarchiveReader final : public ArchiveReader {
public:
    /// Reads archives of `format` only (.7z or .rar): a file is never read as another format than its name
    /// says.
    explicit LibarchiveReader(ArchiveFormat format) noexcept : format_(format) {}
    ~LibarchiveReader() override { close(); }
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    /// Refused also when the directory cannot be read to its end (cut short, damaged, names encrypted): the
    /// entries after the damage are unknown. A RAR volume of a split archive is refused: its entries go on in
    /// files that are not read.
    [[nodiscard]] std::optional<ImportRefusal> open(const std::filesystem::path& archive) noexcept override;
    void close() noexcept override;
    [[nodiscard]] const std::vector<ArchiveEntry>& entries() const noexcept override { return entries_; }
    [[nodiscard]] ReadStatus read(std::size_t index, EntrySink& sink) noexcept override;
    [[nodiscard]] const std::string& damageReason() const noexcept override { return damageReason_; }

private:
    struct Release {
        void operator()(archive* stream) const noexcept;
    };
    using Stream = std::unique_ptr<archive, Release>;

    class Decoder;
    struct StopDecoder {
        void operator()(Decoder* decoder) const noexcept;
    };

    /// The archive opened for reading; null, with the library's words in `why`, when it does not open.
    [[nodiscard]] Stream openStream(std::string* why = nullptr) const noexcept;
    [[nodiscard]] ReadStatus readDecoded(std::size_t index, EntrySink& sink) noexcept;
    [[nodiscard]] ReadStatus readHere(std::size_t index, EntrySink& sink) noexcept;
    void noteDamage() noexcept;
    /// Entry `index` could not be decoded, for the reason in damageReason_: a method the library cannot
    /// decode (then named in the entry), or damage.
    [[nodiscard]] ReadStatus failure(std::size_t index) noexcept;

    ArchiveFormat format_;
    std::filesystem::path path_;
    std::vector<ArchiveEntry> entries_;
    Stream stream_;  // the decoding pass, when no thread could be started for it
    std::unique_ptr<Decoder, StopDecoder> decoder_;
    std::size_t next_ = 0;  // the first entry the pass has not passed yet
    bool started_ = false;
    bool failed_ = false;  // the pass met damage: nothing further is read
    std::string damageReason_;
};

}  // namespace qk

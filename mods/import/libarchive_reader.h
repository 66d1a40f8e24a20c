#pragma once
// The entry reader for .7z and .rar archives, over libarchive. libarchive reads an archive as a stream: the
// directory is read once when the archive opens (entries skipped, nothing decompressed), and entries are
// written in archive order in a second pass; asking for an earlier entry starts that pass again. In that pass
// a thread of its own decompresses ahead while the caller's thread writes the files: a solid archive is one
// long stream, and decompressing and writing one after the other takes half as long again.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/import/entry_reader.h"
#include "mods/import/import_progress.h"
#include "mods/mod_names.h"

struct archive;

namespace qk {

class LibarchiveReader final : public EntryReader {
public:
    /// Reads archives of `format` only (.7z or .rar): a file is never read as another format than its name
    /// says.
    explicit LibarchiveReader(ArchiveFormat format) noexcept : format_(format) {}
    ~LibarchiveReader() override { close(); }
    LibarchiveReader(const LibarchiveReader&) = delete;
    LibarchiveReader& operator=(const LibarchiveReader&) = delete;

    /// False also when the directory cannot be read to its end (cut short, damaged, names encrypted): the
    /// entries after the damage are unknown, and an archive is never half taken.
    [[nodiscard]] bool open(const std::filesystem::path& archive) noexcept override;
    void close() noexcept override;
    [[nodiscard]] std::uint64_t entryCount() const noexcept override;
    [[nodiscard]] std::string_view entryName(std::uint64_t index) const noexcept override;
    [[nodiscard]] bool nameIsExact(std::uint64_t index) const noexcept override;
    [[nodiscard]] bool isDirectory(std::uint64_t index) const noexcept override;
    [[nodiscard]] std::uint64_t declaredSize(std::uint64_t index) const noexcept override;
    /// Entries are best asked for in archive order: an earlier one reads the archive again from its start.
    [[nodiscard]] ExtractResult extractToFile(std::uint64_t index,
                                              const std::filesystem::path& target) noexcept override;

    /// True when the archive is one volume of several (a RAR's volume flag): its entries continue in files
    /// that are not read. Valid while the archive is open.
    [[nodiscard]] bool isVolume() const noexcept { return volume_; }

    /// Where extractToFile counts the bytes of each entry it finishes; none counts nothing.
    void reportTo(ImportProgress* progress) noexcept { progress_ = progress; }

private:
    [[nodiscard]] ExtractResult extractEntry(std::uint64_t index,
                                             const std::filesystem::path& target) noexcept;

    enum class Kind : std::uint8_t { file, directory, other };
    struct Entry {
        std::string name;  // narrow text; empty when the name has no narrow form
        std::uint64_t size = 0;
        std::time_t modified = -1;
        Kind kind = Kind::file;
        bool encrypted = false;
        bool named = true;  // false when the name has no narrow form
    };

    struct Release {
        void operator()(archive* stream) const noexcept;
    };
    using Stream = std::unique_ptr<archive, Release>;

    class Decoder;
    struct StopDecoder {
        void operator()(Decoder* decoder) const noexcept;
    };

    [[nodiscard]] Stream openStream() const noexcept;
    [[nodiscard]] bool seekEntry(std::uint64_t index) noexcept;
    [[nodiscard]] ExtractResult extractDecoded(std::uint64_t index,
                                               const std::filesystem::path& target) noexcept;

    ArchiveFormat format_;
    std::filesystem::path path_;
    std::vector<Entry> entries_;
    Stream stream_;  // the writing pass, when no thread could be started for it
    std::unique_ptr<Decoder, StopDecoder> decoder_;  // the writing pass
    std::uint64_t next_ = 0;                         // the entry whose header the writing pass reads next
    bool open_ = false;
    bool volume_ = false;
    ImportProgress* progress_ = nullptr;
};

}  // namespace qk

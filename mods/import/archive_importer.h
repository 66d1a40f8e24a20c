#pragma once
// Turns .zip, .7z and .rar archives dropped into the mods root into mod folders: the archive's game-data part
// (its "Data" folder, and what lies beside it when it is nested) goes into a folder named after the archive,
// and the archive is deleted once every file of that part has been unpacked.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mods/import/entry_reader.h"
#include "mods/import/import_progress.h"
#include "mods/import/libarchive_reader.h"
#include "mods/mod_names.h"
#include "mods/import/zip_reader.h"

namespace qk {

/// Unpacks archives, one at a time. One per process (see instance()).
class ArchiveImporter {
public:
    ArchiveImporter() = default;
    /// Closes an archive left open.
    ~ArchiveImporter() { close(); }
    ArchiveImporter(const ArchiveImporter&) = delete;
    ArchiveImporter& operator=(const ArchiveImporter&) = delete;

    /// The process-wide instance, or null before create() / after destroy().
    [[nodiscard]] static ArchiveImporter* instance() noexcept;
    /// Creates the process-wide instance if there is none yet.
    static void create();
    /// Destroys the process-wide instance; nothing when there is none.
    static void destroy() noexcept;

    /// Unpacks every .zip, .7z and .rar archive lying directly in the mods root and deletes those that were
    /// unpacked. Archives that cannot be processed stay where they are. Logs every outcome; never throws.
    void scanArchives() noexcept;

    /// Extracts one archive's Data part into its mod folder. `name` is a path to the archive or a name
    /// inside the mods root (".zip" added when it has none of the archive extensions). True when the archive
    /// opened and had a Data folder, even if single entries could not be written.
    [[nodiscard]] bool unpack(std::string_view name);

    /// The Data folder path of the open archive, or empty text: the shallowest folder named exactly
    /// "Data" (the first in archive order among equals), else the first component that begins with "Data".
    [[nodiscard]] std::string findDataFolder() const;

    /// Releases the open archive, if any.
    void close() noexcept;

    /// Where the archive being unpacked and the bytes written so far are shown; none shows nothing.
    void reportTo(ImportProgress* progress) noexcept {
        progress_ = progress;
        zip_.reportTo(progress);
        sevenZip_.reportTo(progress);
        rar_.reportTo(progress);
    }
    /// The archives the last scanArchives() left alone because another program still held them open to
    /// write (a copy in progress): they are unpacked by a later scan, once complete.
    [[nodiscard]] const std::vector<std::filesystem::path>& heldArchives() const noexcept { return held_; }

    /// No archive unpacks to more than this many bytes (16 GiB): the game's own data is a few GiB, so no
    /// real mod comes near it, and it bounds what a hostile archive can fill the disk with.
    static constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{16} << 30;

private:
    enum class Outcome {
        notProcessed,  // did not open or holds no Data folder
        kept,          // refused, with the reason logged
        unpacked,      // see unwritten_
    };

    [[nodiscard]] Outcome unpackArchive(const std::filesystem::path& archive);
    [[nodiscard]] bool refusedByName(const std::filesystem::path& archive);
    [[nodiscard]] bool refusedByLayout(const std::string& logName, ArchiveFormat format);
    [[nodiscard]] DataFolder dataFolder() const;  // of the open archive
    void extractEntries(const std::filesystem::path& modFolder, std::string_view prefix);
    void noteUnwritten(std::string_view entry, const std::string& why);
    // Logs through `log` only the first time `key` is met in this process: a name does not change between
    // reloads, and neither does what is wrong with it.
    template <typename Log>
    void logOnce(const std::filesystem::path& key, Log&& log);

    ZipReader zip_;
    LibarchiveReader sevenZip_{ArchiveFormat::sevenZip};
    LibarchiveReader rar_{ArchiveFormat::rar};
    EntryReader* reader_ = &zip_;  // the open archive's
    bool open_ = false;
    // Entries of the last archive that were selected but not unpacked, and the first of them with its reason.
    std::size_t unwritten_ = 0;
    std::string firstUnwritten_;
    std::set<std::filesystem::path> reported_;
    ImportProgress* progress_ = nullptr;
    std::vector<std::filesystem::path> held_;
};

}  // namespace qk

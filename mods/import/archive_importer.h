#pragma once
// Turns .zip, .7z and .rar archives dropped into the mods root into mod folders: the archive's game-data part
// (its "Data" folder, and what lies beside it when it is nested) goes into a folder named after the archive,
// whole or not at all, and the archive is deleted once it is there. One pipeline for every format: a reader
// gives the directory and the bytes (archive_reader.h), the plan decides from the directory alone
// (import_plan.h), one writer stages and publishes (mod_writer.h); every refusal is a value, logged here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mods/import/import_plan.h"
#include "mods/import/import_progress.h"
#include "mods/import/import_refusal.h"
#include "mods/import/libarchive_reader.h"
#include "mods/import/mod_writer.h"
#include "mods/import/zip_reader.h"

namespace qk {

/// How one archive's import ended.
struct ImportOutcome {
    enum class Kind { unpacked, kept } kind = Kind::kept;
    std::optional<ImportRefusal> refusal;        // why it was kept
    PublishReport report;                        // what an unpacked archive changed
    std::vector<RefusedEntry> skipped;           // entries passed over (outside the mod folder)
    ArchiveFormat readAs = ArchiveFormat::none;  // set when the bytes hold another format than the name says
};

/// Unpacks archives, one at a time. One per process (see instance()).
class ArchiveImporter {
public:
    ArchiveImporter() = default;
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

    /// Unpacks the archive at `archive` (inside the mods root) into its mod folder, whole or not at all. Logs
    /// nothing: the outcome says what happened.
    [[nodiscard]] ImportOutcome unpack(const std::filesystem::path& archive) noexcept;

    /// Where the archive being unpacked and the bytes written so far are shown; none shows nothing.
    void reportTo(ImportProgress* progress) noexcept { progress_ = progress; }
    /// The archives the last scanArchives() left alone because another program still held them open to
    /// write (a copy in progress): they are unpacked by a later scan, once complete.
    [[nodiscard]] const std::vector<std::filesystem::path>& heldArchives() const noexcept { return held_; }

private:
    // An archive file as it was when last met (size and last write); none when either cannot be read.
    struct FileStamp {
        std::uint64_t size = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const FileStamp&) const = default;
        [[nodiscard]] static std::optional<FileStamp> of(const std::filesystem::path& file);
    };
    // An archive kept for a reason of its own bytes, as it was then: the same file is not read again.
    struct KeptArchive {
        FileStamp stamp;
        std::string reason;
    };

    [[nodiscard]] ImportOutcome unpackWith(ArchiveReader& reader, const std::filesystem::path& archive);
    [[nodiscard]] ImportOutcome unpackStaged(ArchiveReader& reader, const std::filesystem::path& archive);
    // `older`: archives for the same mod folder that wait for the player, so this one is not deleted.
    void report(const std::filesystem::path& archive, const ImportOutcome& outcome,
                const std::vector<std::filesystem::path>& older);
    [[nodiscard]] bool stillKept(const std::filesystem::path& archive);
    // True the first time an incomplete archive is met at this size and time: said once, not at every reload.
    [[nodiscard]] bool noteIncomplete(const std::filesystem::path& archive);

    ZipReader zip_;
    LibarchiveReader sevenZip_{ArchiveFormat::sevenZip};
    LibarchiveReader rar_{ArchiveFormat::rar};
    std::set<std::filesystem::path> reported_;  // names whose rule was told once
    std::map<std::filesystem::path, KeptArchive> kept_;
    std::map<std::filesystem::path, FileStamp> incomplete_;
    std::map<std::filesystem::path, std::filesystem::path> rivalsTold_;  // older archive: the newer one told
    std::map<std::filesystem::path, FileStamp> unpackedBesideRivals_;    // unpacked, not deleted: older ones
    ImportProgress* progress_ = nullptr;
    std::vector<std::filesystem::path> held_;
};

}  // namespace qk

#pragma once
// The one writer of unpacked mods. An archive's files go to a staging folder beside the mods first (same
// volume, a name the mod list never lists); only when every planned entry is there are they published: a new
// mod by one rename of its folder, an update file by file, each taking the old file's place in one step. So
// the game, reading mod files meanwhile, gets an old file or a new one, never a cut-off or mixed one, and an
// import that fails or is stopped by the game's exit leaves nothing half there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/import/archive_reader.h"
#include "mods/import/import_plan.h"
#include "mods/import/import_progress.h"
#include "platform/result.h"

namespace qk {

/// What publishing did.
struct PublishReport {
    std::size_t leftFromEarlier = 0;  // files of the old version that the archive does not hold: they stay
};

/// One archive's files on their way into `modFolder`. Staging is removed on destruction, whatever came of it.
class StagedMod {
public:
    /// `modFolder` is where the mod goes; `staging` the folder its files are written to first (a leftover of
    /// an earlier import there is removed). `progress` counts the bytes written or compared, may be null.
    StagedMod(std::filesystem::path modFolder, std::filesystem::path staging,
              ImportProgress* progress) noexcept;
    ~StagedMod();
    StagedMod(const StagedMod&) = delete;
    StagedMod& operator=(const StagedMod&) = delete;

    /// Makes the staging folder; the reason when that, or the mod folder's place (a file there), keeps it.
    [[nodiscard]] std::optional<ImportRefusal> begin() noexcept;
    /// Writes one planned entry: a folder, or a file decoded by `reader`. A file that equals the mod's
    /// current one is not written at all (an update changes only what changed).
    [[nodiscard]] std::optional<ImportRefusal> write(const PlannedEntry& planned, const ArchiveEntry& entry,
                                                     ArchiveReader& reader) noexcept;
    /// Moves what was written into the mod folder.
    [[nodiscard]] Result<PublishReport, ImportRefusal> publish() noexcept;

private:
    struct Staged {
        std::filesystem::path relative;
        bool directory = false;
    };
    [[nodiscard]] Result<PublishReport, ImportRefusal> publishUpdate();
    void removeStaging() noexcept;

    std::filesystem::path modFolder_;
    std::filesystem::path staging_;
    ImportProgress* progress_;
    bool update_ = false;         // the mod folder existed when the import began
    std::vector<Staged> staged_;  // what publish() moves (unchanged files are left out)
    std::vector<std::filesystem::path>
        planned_;  // every file of the archive, to count what is left from before
    std::filesystem::path lastParent_;
};

/// Removes the staging folder `staging` with whatever an import stopped midway left in it (by the game's
/// exit, or a crash): the archive is still there and is unpacked again. True when nothing is left.
bool removeLeftoverStaging(const std::filesystem::path& staging) noexcept;

}  // namespace qk

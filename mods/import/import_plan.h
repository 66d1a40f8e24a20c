#pragma once
// What an archive's import will write, decided from its directory alone (no disk, no log): the game-data part
// (the "Data" folder, and what lies beside it when it is nested), each entry's place in the mod folder, and
// the reasons that keep an archive whole: no Data folder, more than the size cap or packing ratio, links,
// encrypted entries, names Windows would open as a device or cannot spell, a compression method the reader
// cannot decode. An archive is taken whole or not at all, so every reason is found before the first byte is
// written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "mods/import/archive_reader.h"
#include "mods/import/import_refusal.h"
#include "platform/result.h"

namespace qk {

/// One entry the import writes.
struct PlannedEntry {
    std::size_t index = 0;           // in the archive's directory
    std::filesystem::path relative;  // inside the mod folder
    bool directory = false;
};

struct ImportPlan {
    std::vector<PlannedEntry> entries;  // in archive order
    std::vector<RefusedEntry> skipped;  // selected but passed over: they would land outside the mod folder
    std::uint64_t totalSize = 0;        // of the files, as the directory says
};

/// No archive unpacks to more than this many bytes (16 GiB): the game's own data is a few GiB, so no real mod
/// comes near it, and it bounds what a hostile archive can fill the disk with.
inline constexpr std::uint64_t kMaxUnpackedSize = std::uint64_t{16} << 30;

/// An archive that unpacks to more than this many times its own size is refused once it unpacks to more than
/// kBombCheckedFrom: deflate packs at most about 1,032 to 1, and real mods (textures, models, sounds) pack a
/// few to one, while a solid 7z of zeros packs millions to one. Below the floor a high ratio fills no disk.
inline constexpr std::uint64_t kMaxPackingRatio = 1000;
inline constexpr std::uint64_t kBombCheckedFrom = std::uint64_t{1} << 30;

/// The plan for an archive of `archiveSize` bytes with this directory, or why it is kept.
[[nodiscard]] Result<ImportPlan, ImportRefusal> planImport(std::span<const ArchiveEntry> entries,
                                                           std::uint64_t archiveSize,
                                                           std::uint64_t maxUnpacked = kMaxUnpackedSize);

/// Why an archive is kept whose `entry` is compressed with a method its reader cannot decode.
[[nodiscard]] ImportRefusal methodRefusal(const ArchiveEntry& entry);

/// Why an archive of this name is kept before it is read: its mod folder (the name without the extension)
/// would not load (Cyrillic, no form the settings can keep) or would take the place of a device or of
/// QuendaKit's own files. Nothing when the name can make a mod.
[[nodiscard]] std::optional<ImportRefusal> refuseArchiveName(const std::filesystem::path& archive);

}  // namespace qk

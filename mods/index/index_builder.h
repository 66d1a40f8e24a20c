#pragma once
// Builds a FileIndex from the enabled mods of a list, from their files as a catalog holds them: in memory,
// without the disk.
#include <filesystem>
#include <memory>
#include <string>

#include "mods/index/file_index.h"
#include "mods/index/mod_catalog.h"
#include "platform/result.h"
#include "settings/mod_entry.h"

namespace qk {

/// The outcome of a build: the index, or why there is none.
using IndexBuild = Result<std::unique_ptr<FileIndex>, std::string>;

/// Indexes the files of the enabled mods of `mods` as `catalog` holds them: key = path inside the mod folder
/// ("/" separators, A-Z lowered), value = absolute path. The topmost enabled mod wins a key. Warns "Mod
/// directory not found: {}" for a mod whose folder the catalog did not find (or that it never saw). With
/// `countConflicts` the index carries how many files each enabled mod shares (see FileIndex::conflicts()).
[[nodiscard]] IndexBuild buildFileIndex(const ModList& mods, std::shared_ptr<const ModCatalog> catalog,
                                        bool countConflicts = true);

/// Catalogs the mods of `mods` under `modsRoot` (relative to the current directory) and builds the index
/// from that.
[[nodiscard]] IndexBuild buildFileIndex(const ModList& mods, const std::filesystem::path& modsRoot,
                                        bool countConflicts = true);

}  // namespace qk

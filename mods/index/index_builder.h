#pragma once
// Builds a FileIndex from the enabled mods of a list by walking their folders.
#include <filesystem>
#include <memory>
#include <string>

#include "mods/index/file_index.h"
#include "platform/result.h"
#include "settings/mod_entry.h"

namespace qk {

/// The outcome of a build: the index, or why there is none.
using IndexBuild = Result<std::unique_ptr<FileIndex>, std::string>;

/// Walks the enabled mods of `mods` under `modsRoot` (relative to the current directory) and indexes their
/// regular files: key = path inside the mod folder ("/" separators, A-Z lowered), value = absolute path. The
/// topmost enabled mod wins a key. Warns "Mod directory not found: {}" for a missing folder. Links and
/// junctions to folders are not entered; a link to a file is indexed at its target's place. With
/// `countConflicts` the index carries which enabled mods provide the same keys (see FileIndex::conflicts()).
[[nodiscard]] IndexBuild buildFileIndex(const ModList& mods, const std::filesystem::path& modsRoot,
                                        bool countConflicts = true);

}  // namespace qk

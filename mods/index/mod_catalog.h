#pragma once
// Every listed mod's files as the last reload found them on disk, switched on or off. A switch flip or a drag
// builds the next index from this in memory: the disk is read once per reload, never on the frame that edits
// the list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/narrow_text.h"
#include "platform/result.h"
#include "settings/mod_entry.h"

namespace qk {

using PathString = std::basic_string<PathChar>;

/// The files of the mods of one list, in the order the walk met them. Never changed once made.
class ModCatalog {
public:
    /// One file: its key (the path inside the mod folder, "/" separators, A-Z lowered; a link's key is its
    /// target's place) and its path below the mod folder, both in the catalog's arenas.
    struct File {
        std::size_t keyAt = 0;
        std::size_t pathAt = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t pathLength = 0;
    };
    /// One listed mod.
    struct Mod {
        std::string name;
        /// False when its name gives no folder under the mods root (gone, a file, no narrow form).
        bool found = false;
        /// The folder's absolute path with a trailing separator.
        PathString folder;
        std::size_t firstFile = 0;
        std::size_t fileCount = 0;
        /// The bytes of its files, summed as the walk listed them (a link counts nothing).
        std::uint64_t totalBytes = 0;
    };

    /// The mod of that name, or null when the catalog never saw it.
    [[nodiscard]] const Mod* find(std::string_view name) const noexcept;
    [[nodiscard]] const std::vector<Mod>& mods() const noexcept { return mods_; }
    [[nodiscard]] std::span<const File> files(const Mod& mod) const noexcept {
        return {files_.data() + mod.firstFile, mod.fileCount};
    }
    [[nodiscard]] std::string_view key(const File& file) const noexcept {
        return {keys_.data() + file.keyAt, file.keyLength};
    }
    [[nodiscard]] PathView path(const File& file) const noexcept {
        return {paths_.data() + file.pathAt, file.pathLength};
    }
    /// Files over all mods.
    [[nodiscard]] std::size_t fileCount() const noexcept { return files_.size(); }
    /// Bytes the catalog holds.
    [[nodiscard]] std::size_t memoryBytes() const noexcept;

    // Making one (the walk).
    void beginMod(std::string name, PathString folder, bool found);
    void addFile(std::string_view key, PathView pathInFolder, std::uint64_t bytes = 0);
    void finish();

private:
    std::vector<Mod> mods_;
    std::vector<std::uint32_t> byName_;  // mods_ indexes sorted by name
    std::vector<File> files_;
    std::string keys_;
    PathString paths_;
};

/// The outcome of a walk: the catalog, or why there is none.
using CatalogBuild = Result<std::unique_ptr<ModCatalog>, std::string>;

/// Walks the folder of every mod of `mods` (switched on or off) under `modsRoot` (relative to the current
/// directory) and catalogs its regular files. Links and junctions to folders are not entered; a link to a
/// file is cataloged under its target's place. Folders that cannot be read are logged and left out; a mod
/// folder whose existence cannot be checked fails the walk.
[[nodiscard]] CatalogBuild catalogModFiles(const ModList& mods, const std::filesystem::path& modsRoot);

}  // namespace qk

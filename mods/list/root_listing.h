#pragma once
// One listing of the mods root, taken at every reload: the folders that can be mods, and every name there, so
// that the saved names whose folders have gone are told without asking the file system about each.
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/narrow_text.h"

namespace qk {

/// A folder of the mods root that can be a mod.
struct ModFolder {
    std::filesystem::path fileName;  // as listed
    std::string name;                // narrow, as the list saves it
};

/// What a name found in the mods root is to the mod list.
enum class ListedAs {
    mod,
    notAFolder,
    ownName,      // one of QuendaKit's own names (see isOwnFileName): an import's staging folder, say
    cyrillic,     // Cyrillic in the folder name: the player is told to rename it
    unsupported,  // the name cannot be saved in the settings file and lead back to the same folder
};

/// What one listing of the mods root tells.
struct RootListing {
    std::vector<ModFolder> folders;                              // in listing order
    std::unordered_set<std::basic_string<PathChar>> asciiNames;  // names in plain ASCII, case-folded
    std::unordered_set<std::size_t> otherNameLengths;            // lengths of all other names

    /// Notes one name found directly in the mods root (files and folders that cannot be mods count too); a
    /// folder that can be a mod joins `folders`. Logs nothing: the caller tells the player why a folder is
    /// not listed.
    ListedAs add(const std::filesystem::path& fileName, bool folder);
};

/// Lists the mods root `root` once, with a warning for each folder that cannot be a mod (an own name goes
/// without one). Throws std::filesystem::filesystem_error when the root cannot be listed.
[[nodiscard]] RootListing listModsRoot(const std::filesystem::path& root);

}  // namespace qk

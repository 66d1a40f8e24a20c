#include "mods/mod_manager.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/paths.h"
#include "mods/archive_importer.h"
#include "mods/index_builder.h"
#include "mods/mod_names.h"
#include "platform/directory_reader.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"
#include "settings/config.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

ModManager* gModManager = nullptr;

// Whether the saved entry still has something at its place (true when that cannot be told). Logs why an
// entry goes.
bool keepSaved(const fs::path& root, const ModEntry& mod) {
    if (!isFolderName(mod.name)) {
        spdlog::warn("Removing mod \"{}\": its name is not a folder directly under {}", printable(mod.name),
                     kModsRoot);
        return false;
    }
    auto name = pathFromNarrow(mod.name);
    std::error_code ec;
    const bool exists = name && fs::exists(root / *name, ec);
    if (ec) {
        // Unknown is not gone: removing the entry would lose the player's order and switch for good.
        spdlog::warn("Could not check mod {}: {}", printable(mod.name), ec.message());
        return true;
    }
    if (!exists) spdlog::info("Removing non-existent mod: {}", printable(mod.name));
    return exists;
}

// Drops saved entries whose folder has gone, in one pass that keeps the order of the rest. Returns true
// when it dropped any.
bool prune(ModList& list) {
    const fs::path root(kModsRoot);
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!keepSaved(root, *it)) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    const bool changed = kept != list.end();
    list.erase(kept, list.end());
    return changed;
}

// A folder of the mods root that can be a mod.
struct ModFolder {
    fs::path path;
    std::string name;  // narrow
};

// The folder names that are mods, in listing order; warns about the ones that cannot be.
// Throws std::filesystem::filesystem_error when the mods root cannot be listed.
std::vector<ModFolder> listModFolders() {
    std::vector<ModFolder> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kModsRoot))) {
        std::error_code ec;
        const bool folder = entry.is_directory(ec);
        if (ec) {
            spdlog::warn("Could not check {}: {}", printablePath(entry.path()), ec.message());
            continue;
        }
        if (!folder) continue;
        const fs::path name = entry.path().filename();
        if (containsCyrillic(name.native())) {
            spdlog::warn("Mod \"{}\" skipped: Cyrillic in name. Rename folder to English to load.",
                         printablePath(name));
            continue;
        }
        auto narrow = toNarrow(name);
        // The settings file is UTF-8 and the name must lead back to the same folder: a name that cannot
        // be written both ways would be saved damaged or lost.
        if (!narrow || !isValidUtf8(*narrow)) {
            spdlog::warn(
                "Mod \"{}\" skipped: unsupported characters in name. Rename folder to English to load.",
                printablePath(name));
            continue;
        }
        folders.push_back(ModFolder{entry.path(), std::move(*narrow)});
    }
    return folders;
}

// A name with its letters in one case, for finding names that differ only in case: what the file system
// ignores on Windows (and Wine); ASCII letters elsewhere, where the file system tells whether the two
// names are one folder.
std::basic_string<PathChar> caseFolded(const fs::path& name) {
    std::basic_string<PathChar> folded = name.native();
#ifdef _WIN32
    if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
#else
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
#endif
    return folded;
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    FolderIdentity first, second;
    return readFolderIdentity(a.c_str(), first) && readFolderIdentity(b.c_str(), second) && first == second;
}

// A saved entry whose name differs from a listed folder's only in letter case, and which the file system
// takes for that same folder (a case-insensitive one: Windows, Wine), is that folder renamed by the player:
// it takes the folder's spelling and keeps its place and switch. Where an earlier start had already added
// the new spelling as an entry of its own, the topmost of them stays and the others go. Returns true when
// it changed the list.
bool adoptRenamedFolders(ModList& list, const std::vector<ModFolder>& folders) {
    std::unordered_set<std::string_view> listed;
    for (const ModFolder& folder : folders) listed.insert(folder.name);
    std::unordered_map<std::basic_string<PathChar>, std::vector<const ModFolder*>> listedByCase;
    const fs::path root(kModsRoot);
    bool changed = false;
    std::unordered_set<std::string> renamedTo;
    for (ModEntry& mod : list) {
        if (listed.contains(mod.name)) continue;
        auto name = pathFromNarrow(mod.name);
        if (!name) continue;
        if (listedByCase.empty())
            for (const ModFolder& folder : folders)
                listedByCase[caseFolded(folder.path.filename())].push_back(&folder);
        auto candidates = listedByCase.find(caseFolded(*name));
        if (candidates == listedByCase.end()) continue;
        for (const ModFolder* folder : candidates->second) {
            if (!sameFolder(root / *name, folder->path)) continue;
            spdlog::info("Mod \"{}\" is now spelled \"{}\" on disk; it keeps its place and switch",
                         printable(mod.name), printable(folder->name));
            mod.name = folder->name;
            renamedTo.insert(folder->name);
            changed = true;
            break;
        }
    }
    if (renamedTo.empty()) return changed;
    std::unordered_set<std::string> seen;
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (renamedTo.contains(it->name) && !seen.insert(it->name).second) {
            spdlog::info("Removing second entry of mod: {}", printable(it->name));
            continue;
        }
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    list.erase(kept, list.end());
    return changed;
}

// Appends the folders of the mods root that the list does not name yet. Returns true when it changed the
// list. Throws std::filesystem::filesystem_error when the mods root cannot be listed.
bool discover(ModList& list) {
    const std::vector<ModFolder> folders = listModFolders();
    bool changed = adoptRenamedFolders(list, folders);
    std::unordered_set<std::string> known;
    known.reserve(list.size());
    for (const ModEntry& mod : list) known.insert(mod.name);
    for (const ModFolder& folder : folders) {
        if (!known.insert(folder.name).second) continue;
        list.push_back(ModEntry{folder.name, true});
        changed = true;
    }
    return changed;
}

}  // namespace

ModManager::ModManager() {
    reload();
}

ModManager* ModManager::instance() noexcept {
    return gModManager;
}

void ModManager::create() {
    if (!gModManager) gModManager = new ModManager();
}

void ModManager::destroy() noexcept {
    delete gModManager;
    gModManager = nullptr;
}

void ModManager::reload() noexcept {
    try {
        Config* config = Config::instance();
        ModList list = config ? config->getMods() : ModList{};
        if (ArchiveImporter* importer = ArchiveImporter::instance()) importer->scanArchives();
        bool changed = prune(list);
        changed = discover(list) || changed;
        mods_ = std::move(list);
        if (changed && config) config->setMods(mods_);
        if (!changed && config) config->saveIfBehind();
    } catch (const std::exception& error) {
        // The list stays as the settings last had it; the index is rebuilt from it all the same.
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
    }
    rebuildIndex();
}

void ModManager::applyChanges() noexcept {
    try {
        if (Config* config = Config::instance()) config->setMods(mods_);
    } catch (const std::exception& error) {
        spdlog::error("Failed to save the mod list: {}", printable(error.what()));
    }
    rebuildIndex();
}

void ModManager::rebuildIndex() noexcept {
    try {
        IndexBuild build = buildFileIndex(mods_, fs::path(kModsRoot));
        if (!build) {
            spdlog::error("Failed to rebuild the file index, keeping the previous one: {}",
                          printable(build.error()));
            return;
        }
        index_.publish(std::move(*build));
    } catch (const std::exception& error) {
        spdlog::error("Failed to rebuild the file index, keeping the previous one: {}",
                      printable(error.what()));
    }
}

}  // namespace qk

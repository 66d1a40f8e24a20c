#include "mods/mod_manager.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>

#include "mods/archive_importer.h"
#include "mods/index_builder.h"
#include "platform/narrow_text.h"
#include "settings/config.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

ModManager* gModManager = nullptr;

// A mod is one folder directly under the mods root. A saved name with a separator, a drive or a stream
// colon, or made of dots and spaces alone (Windows drops trailing ones, so "... " is "") would send the
// index walk elsewhere: "/" or "../.." walks the whole drive on the game's thread.
bool isFolderName(std::string_view name) {
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return name.find_first_not_of(". ") != std::string_view::npos;
}

// Drops saved entries whose folder has gone. Returns true when it dropped any.
bool prune(ModList& list) {
    bool changed = false;
    const fs::path root(kModsRoot);
    for (std::size_t i = 0; i < list.size();) {
        if (!isFolderName(list[i].name)) {
            spdlog::warn("Removing mod \"{}\": its name is not a folder directly under {}", list[i].name,
                         kModsRoot);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            continue;
        }
        auto name = pathFromNarrow(list[i].name);
        std::error_code ec;
        bool exists = name && !list[i].name.empty() && fs::exists(root / *name, ec);
        if (ec) {
            // Unknown is not gone: removing the entry would lose the player's order and switch for good.
            spdlog::warn("Could not check mod {}: {}", list[i].name, ec.message());
            ++i;
            continue;
        }
        if (exists) {
            ++i;
            continue;
        }
        spdlog::info("Removing non-existent mod: {}", list[i].name);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
    }
    return changed;
}

// Appends the folders of the mods root that the list does not name yet. Returns true when it added any.
// Throws std::filesystem::filesystem_error when the mods root cannot be listed.
bool discover(ModList& list) {
    bool changed = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kModsRoot))) {
        std::error_code ec;
        const bool folder = entry.is_directory(ec);
        if (ec) {
            spdlog::warn("Could not check {}: {}", toNarrowLossy(entry.path()), ec.message());
            continue;
        }
        if (!folder) continue;
        const fs::path name = entry.path().filename();
        if (containsCyrillic(name.native())) {
            spdlog::warn("Mod \"{}\" skipped: Cyrillic in name. Rename folder to English to load.",
                         toNarrowLossy(name));
            continue;
        }
        auto narrow = toNarrow(name);
        // The settings file is UTF-8 and the name must lead back to the same folder: a name that cannot
        // be written both ways would be saved damaged or lost.
        if (!narrow || !isValidUtf8(*narrow)) {
            spdlog::warn(
                "Mod \"{}\" skipped: unsupported characters in name. Rename folder to English to load.",
                toNarrowLossy(name));
            continue;
        }
        bool known = false;
        for (const ModEntry& mod : list)
            if (mod.name == *narrow) {
                known = true;
                break;
            }
        if (known) continue;
        list.push_back(ModEntry{std::move(*narrow), true});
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
        spdlog::error("Failed to reload the mod list: {}", error.what());
    }
    rebuildIndex();
}

void ModManager::applyChanges() noexcept {
    try {
        if (Config* config = Config::instance()) config->setMods(mods_);
    } catch (const std::exception& error) {
        spdlog::error("Failed to save the mod list: {}", error.what());
    }
    rebuildIndex();
}

void ModManager::rebuildIndex() noexcept {
    try {
        IndexBuild build = buildFileIndex(mods_, fs::path(kModsRoot));
        if (!build.index) {
            spdlog::error("Failed to rebuild the file index, keeping the previous one: {}", build.error);
            return;
        }
        index_.publish(std::move(build.index));
    } catch (const std::exception& error) {
        spdlog::error("Failed to rebuild the file index, keeping the previous one: {}", error.what());
    }
}

}  // namespace qk

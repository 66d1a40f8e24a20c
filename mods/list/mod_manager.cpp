#include "mods/list/mod_manager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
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
#include "mods/import/archive_importer.h"
#include "mods/index/index_builder.h"
#include "mods/mod_names.h"
#include "platform/directory_reader.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"
#include "settings/config.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

ModManager* gModManager = nullptr;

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

// A folder of the mods root that can be a mod.
struct ModFolder {
    fs::path path;
    std::string name;  // narrow
};

// What one listing of the mods root tells: the folders that can be mods, and every name there (files and
// folders that cannot be mods too), so that saved names need not each be asked of the file system.
struct RootListing {
    std::vector<ModFolder> folders;
    std::unordered_set<std::basic_string<PathChar>> asciiNames;  // names in plain ASCII, case-folded
    std::unordered_set<std::size_t> otherNameLengths;            // lengths of all other names
};

// Lists the mods root once: the folder names that are mods, in listing order, with a warning for those that
// cannot be, and every name there. Throws std::filesystem::filesystem_error when the root cannot be listed.
RootListing listModsRoot() {
    RootListing listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kModsRoot))) {
        const fs::path name = entry.path().filename();
        const auto& native = name.native();
        if (isAscii(native))
            listing.asciiNames.insert(caseFolded(name));
        else
            listing.otherNameLengths.insert(native.size());
        std::error_code ec;
        const bool folder = entry.is_directory(ec);
        if (ec) {
            spdlog::warn("Could not check {}: {}", printablePath(entry.path()), ec.message());
            continue;
        }
        if (!folder) continue;
        if (containsCyrillic(native)) {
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
        listing.folders.push_back(ModFolder{entry.path(), std::move(*narrow)});
    }
    return listing;
}

// Whether a saved name's presence can be told from the listing alone: printable ASCII that Windows reads
// as written. A '~' may be an 8.3 short name, a trailing dot or blank is dropped before the name is looked
// up, and the characters Windows refuses make the look-up fail (which keeps the entry): the file system
// answers for those.
bool answeredByListing(std::string_view name) noexcept {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E || std::string_view("<>:\"/\\|?*~").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// Whether the saved entry still has something at its place (true when that cannot be told). Logs why an
// entry goes.
bool keepSaved(const fs::path& root, const RootListing& listing, const ModEntry& mod) {
    if (!isFolderName(mod.name)) {
        spdlog::warn("Removing mod \"{}\": its name is not a folder directly under {}", printable(mod.name),
                     kModsRoot);
        return false;
    }
    auto name = pathFromNarrow(mod.name);
    // A name in plain ASCII can match a listed name only in another letter case, and the listing holds
    // every ASCII name case-folded; a listed name beyond ASCII could match it only with as many characters.
    // A name the listing cannot rule out is asked of the file system: a settings file of 100,000 stale
    // names would otherwise cost 100,000 look-ups.
    const bool absent = name && answeredByListing(mod.name) &&
                        !listing.otherNameLengths.contains(name->native().size()) &&
                        !listing.asciiNames.contains(caseFolded(*name));
    std::error_code ec;
    const bool exists = name && !absent && fs::exists(root / *name, ec);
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
bool prune(ModList& list, const RootListing& listing) {
    const fs::path root(kModsRoot);
    auto kept = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!keepSaved(root, listing, *it)) continue;
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    const bool changed = kept != list.end();
    list.erase(kept, list.end());
    return changed;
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
bool adoptRenamedFolders(ModList& list, const std::vector<ModFolder>& folders,
                         std::vector<ModRename>& renames) {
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
            renames.emplace_back(mod.name, folder->name);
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

// Appends the listed folders that the list does not name yet. Returns true when it changed the list.
bool discover(ModList& list, const std::vector<ModFolder>& folders, std::vector<ModRename>& renames) {
    bool changed = adoptRenamedFolders(list, folders, renames);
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

// How long the mods root must stay unchanged before a change is acted on: long enough for a copy to go on
// writing, short enough that the player sees the mod soon after dropping it in.
constexpr std::chrono::milliseconds kQuietPeriod{1000};

ModManager::ModManager() {
    reload();
}

ModManager::~ModManager() {
    watch_.reset();
    worker_.stop();
    delete finished_.exchange(nullptr);
}

ModManager* ModManager::instance() noexcept {
    return gModManager;
}

void ModManager::create() {
    if (gModManager) return;
    gModManager = new ModManager();
    try {
        gModManager->watchFolder();
    } catch (const std::exception& error) {
        spdlog::warn("Not watching {} for new mods: {}", kModsRoot, printable(error.what()));
    }
}

void ModManager::destroy() noexcept {
    delete gModManager;
    gModManager = nullptr;
}

std::unique_ptr<ReloadOutcome> ModManager::runReload(ModList base, ImportProgress* progress) {
    auto outcome = std::make_unique<ReloadOutcome>();
    outcome->list = std::move(base);
    try {
        if (ArchiveImporter* importer = ArchiveImporter::instance()) {
            importer->reportTo(progress);
            importer->scanArchives();
            importer->reportTo(nullptr);
            if (progress) progress->end();
            outcome->heldArchives = importer->heldArchives();
        }
        ModList list = outcome->list;
        const RootListing listing = listModsRoot();
        bool changed = prune(list, listing);
        changed = discover(list, listing.folders, outcome->renames) || changed;
        outcome->list = std::move(list);
        outcome->changed = changed;
    } catch (const std::exception& error) {
        // The list stays as the settings last had it; the index is rebuilt from it all the same.
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
        outcome->renames.clear();
        outcome->changed = false;
    }
    try {
        IndexBuild build = buildFileIndex(outcome->list, fs::path(kModsRoot));
        if (build)
            outcome->index = std::move(*build);
        else
            outcome->indexError = std::move(build).error();
    } catch (const std::exception& error) {
        outcome->indexError = error.what();
    }
    return outcome;
}

void ModManager::publishReload(ReloadOutcome& outcome, const ModList& base) noexcept {
    try {
        // The player may have switched and dragged while the reload ran: the shown list holds those edits,
        // each already saved. They go on top of what the reload found, once.
        ModList merged = mergeEditsIntoReload(base, mods_, outcome.list, outcome.renames);
        const bool asBuilt = merged == outcome.list;
        const bool differsFromSaved = merged != mods_;
        mods_ = std::move(merged);
        if (Config* config = Config::instance()) {
            if (differsFromSaved)
                config->setMods(mods_);
            else
                config->saveIfBehind();
        }
        if (!asBuilt) {
            rebuildIndex();
            return;
        }
    } catch (const std::exception& error) {
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
    }
    if (outcome.index) {
        index_.publish(std::move(outcome.index));
    } else {
        spdlog::error("Failed to rebuild the file index, keeping the previous one: {}",
                      printable(outcome.indexError));
    }
}

void ModManager::reload() noexcept {
    try {
        Config* config = Config::instance();
        ModList base = config ? config->getMods() : ModList{};
        std::unique_ptr<ReloadOutcome> outcome = runReload(base, nullptr);
        // Nothing is edited while this runs: the outcome is the list as found.
        mods_ = outcome->list;
        if (config && outcome->changed) config->setMods(mods_);
        if (config && !outcome->changed) config->saveIfBehind();
        if (outcome->index) {
            index_.publish(std::move(outcome->index));
        } else {
            spdlog::error("Failed to rebuild the file index, keeping the previous one: {}",
                          printable(outcome->indexError));
        }
    } catch (const std::exception& error) {
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
    }
}

bool ModManager::startReload() noexcept {
    if (reloading_) return false;
    try {
        // The shown list is what the settings hold (every edit is saved at once). The worker gets a copy, so
        // the window goes on editing its own list while the disk is read.
        reloadBase_ = mods_;
        auto base = std::make_shared<ModList>(reloadBase_);
        if (!worker_.tryStart([this, base] {
                std::unique_ptr<ReloadOutcome> outcome = runReload(std::move(*base), &progress_);
                finished_.store(outcome.release(), std::memory_order_release);
            }))
            return false;
        reloading_ = true;
        return true;
    } catch (const std::exception& error) {
        spdlog::error("Failed to start reloading the mod list: {}", printable(error.what()));
        return false;
    }
}

void ModManager::update(bool midGesture) noexcept {
    if (reloading_ && !midGesture) {
        if (ReloadOutcome* done = finished_.exchange(nullptr, std::memory_order_acquire)) {
            std::unique_ptr<ReloadOutcome> outcome(done);
            reloading_ = false;
            publishReload(*outcome, reloadBase_);
            if (watch_ && !outcome->heldArchives.empty()) {
                try {
                    watch_->retryWhenFree(outcome->heldArchives);
                } catch (...) {
                }
            }
        }
    }
    if (!reloading_) startRequestedReload();
}

void ModManager::startRequestedReload() noexcept {
    try {
        std::vector<FolderChange> changes;
        {
            std::unique_lock<std::mutex> guard(changesLock_, std::try_to_lock);
            if (!guard.owns_lock() || changes_.empty()) return;
            changes.swap(changes_);
        }
        // A folder that is in the list already was made by an import (or came back); one that is not in the
        // list was never a mod (the settings file's temporary, a Cyrillic name): neither needs a reload.
        std::string causes;
        for (const FolderChange& change : changes) {
            if (change.kind != FolderChange::Kind::archiveAdded) {
                auto narrow = toNarrow(change.name);
                const bool listed =
                    narrow && std::any_of(mods_.begin(), mods_.end(),
                                          [&](const ModEntry& mod) { return mod.name == *narrow; });
                if (listed == (change.kind == FolderChange::Kind::folderAdded)) continue;
            }
            causes += causes.empty() ? "" : ", ";
            causes += describeChange(change);
        }
        if (causes.empty()) return;
        if (startReload()) {
            spdlog::info("Automatic reload: {}", causes);
        } else {
            // Busy after all: asked again next frame.
            std::unique_lock<std::mutex> guard(changesLock_, std::try_to_lock);
            if (guard.owns_lock()) changes_.insert(changes_.end(), changes.begin(), changes.end());
        }
    } catch (const std::exception& error) {
        spdlog::error("Failed to start an automatic reload: {}", printable(error.what()));
    }
}

ReloadStatus ModManager::reloadStatus() const {
    ReloadStatus status;
    status.running = reloading_;
    if (!reloading_ || !progress_.unpacking()) return status;
    status.unpacking = true;
    progress_.tryReadName(shownArchive_);  // on a clash the name shown last frame stays
    status.archive = shownArchive_;
    status.percent = progress_.percent();
    return status;
}

void ModManager::noteFolderChanges(std::vector<FolderChange> changes) {
    std::lock_guard<std::mutex> guard(changesLock_);
    changes_.insert(changes_.end(), std::make_move_iterator(changes.begin()),
                    std::make_move_iterator(changes.end()));
}

void ModManager::watchFolder() {
    if (watch_) return;
    watch_ = std::make_unique<FolderWatch>(
        fs::path(kModsRoot),
        [this](std::vector<FolderChange> changes) { noteFolderChanges(std::move(changes)); }, kQuietPeriod);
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

#include "mods/list/mod_manager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "mods/import/archive_importer.h"
#include "mods/index/index_builder.h"
#include "mods/list/list_reconcile.h"
#include "mods/list/reload_request.h"
#include "mods/list/root_listing.h"
#include "platform/directory_reader.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"
#include "settings/config.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

// Atomic: the game's exit asks for it from whichever thread ends the process.
std::atomic<ModManager*> gModManager{nullptr};

// The file system's answers about names directly under the mods root, for the reconcile.
RootQuestions askModsRoot() {
    RootQuestions questions;
    questions.exists = [](const fs::path& name) {
        std::error_code ec;
        const bool exists = fs::exists(fs::path(kModsRoot) / name, ec);
        if (ec) return NameCheck{NameCheck::Result::cannotTell, ec.message()};
        return NameCheck{exists ? NameCheck::Result::found : NameCheck::Result::notFound, {}};
    };
    questions.sameFolder = [](const fs::path& saved, const fs::path& listed) {
        const fs::path root(kModsRoot);
        FolderIdentity first, second;
        return readFolderIdentity((root / saved).c_str(), first) &&
               readFolderIdentity((root / listed).c_str(), second) && first == second;
    };
    return questions;
}

// One line per event, in the order they happened: players look for these texts in their logs, and the tests
// match them.
void logReconcile(const std::vector<ReconcileEvent>& events) {
    using Kind = ReconcileEvent::Kind;
    for (const ReconcileEvent& event : events) {
        switch (event.kind) {
            case Kind::notAFolderName:
                spdlog::warn("Removing mod \"{}\": its name is not a folder directly under {}",
                             printable(event.name), kModsRoot);
                break;
            case Kind::ownName:
                spdlog::warn("Removing mod \"{}\": the name is one of QuendaKit's own, never a mod",
                             printable(event.name));
                break;
            case Kind::nonExistent:
                spdlog::info("Removing non-existent mod: {}", printable(event.name));
                break;
            case Kind::couldNotCheck:
                spdlog::warn("Could not check mod {}: {}", printable(event.name), event.detail);
                break;
            case Kind::renamed:
                spdlog::info("Mod \"{}\" is now spelled \"{}\" on disk; it keeps its place and switch",
                             printable(event.name), printable(event.detail));
                break;
            case Kind::secondEntry:
                spdlog::info("Removing second entry of mod: {}", printable(event.name));
                break;
        }
    }
}

// The one line a failed build leaves: the game goes on with the index it has.
void logIndexKept(const std::string& reason) {
    spdlog::error("Failed to rebuild the file index, keeping the previous one: {}", printable(reason));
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
    committer_.stop();
    delete finished_.exchange(nullptr);
}

ModManager* ModManager::instance() noexcept {
    return gModManager.load();
}

void ModManager::create() {
    if (gModManager.load()) return;
    auto* manager = new ModManager();
    gModManager.store(manager);
    try {
        manager->watchFolder();
    } catch (const std::exception& error) {
        spdlog::warn("Not watching {} for new mods: {}", kModsRoot, printable(error.what()));
    }
}

void ModManager::destroy() noexcept {
    delete gModManager.exchange(nullptr);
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
        outcome->origins = std::make_shared<const ModOrigins>(readModOrigins(fs::path(kModsRoot)));
        outcome->listedAt = std::chrono::steady_clock::now();
        const RootListing listing = listModsRoot(fs::path(kModsRoot));
        Reconciled reconciled = reconcileModList(outcome->list, listing, askModsRoot());
        logReconcile(reconciled.events);  // while the saved list and the listing it views are as they were
        outcome->list = std::move(reconciled.list);
        outcome->changed = reconciled.changed;
        outcome->renames = std::move(reconciled.renames);
    } catch (const std::exception& error) {
        // The list stays as the settings last had it; the index is rebuilt from it all the same.
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
        outcome->renames.clear();
        outcome->changed = false;
    }
    try {
        // Every listed mod, switched on or off: a later switch flip builds its index from these.
        CatalogBuild catalog = catalogModFiles(outcome->list, fs::path(kModsRoot));
        if (!catalog) {
            outcome->indexError = std::move(catalog).error();
            return outcome;
        }
        outcome->catalog = std::move(*catalog);
        IndexBuild build = buildFileIndex(outcome->list, outcome->catalog);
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
    lastListing_ = outcome.listedAt;
    try {
        // The player may have switched and dragged while the reload ran: the shown list holds those edits,
        // each already saved. They go on top of what the reload found, once.
        ModList merged = mergeEditsIntoReload(base, mods_, outcome.list, outcome.renames);
        const bool asBuilt = merged == outcome.list;
        const bool differsFromSaved = merged != mods_;
        mods_ = std::move(merged);
        ++listGeneration_;
        if (outcome.catalog) catalog_ = outcome.catalog;
        if (outcome.origins) origins_ = outcome.origins;
        const auto save = differsFromSaved ? ListCommit::Save::always : ListCommit::Save::ifBehind;
        if (!asBuilt || !outcome.index) {
            if (!outcome.index) logIndexKept(outcome.indexError);
            // The edits made meanwhile need an index of their own; the settings text is made beside it.
            commitList(save, !asBuilt && catalog_ != nullptr);
            return;
        }
        commitList(save, false);
        publishIndex(std::move(outcome.index), generation_, snapshot(), outcome.catalog);
    } catch (const std::exception& error) {
        spdlog::error("Failed to reload the mod list: {}", printable(error.what()));
    }
}

std::shared_ptr<const ModList> ModManager::snapshot() {
    constexpr std::size_t kKept = 4;
    std::shared_ptr<ListCopy> copy;
    for (const std::shared_ptr<ListCopy>& kept : copies_) {
        // Pairs with the release in the handed-out pointer's deleter: the other thread's reads are over.
        if (!kept->held.load(std::memory_order_acquire)) {
            copy = kept;
            copy->list = mods_;
            break;
        }
    }
    if (!copy) {
        copy = std::make_shared<ListCopy>();
        copy->list = mods_;
        if (copies_.size() < kKept) copies_.push_back(copy);
    }
    copy->held.store(true, std::memory_order_relaxed);
    return std::shared_ptr<const ModList>(
        &copy->list, [copy](const ModList*) { copy->held.store(false, std::memory_order_release); });
}

void ModManager::commitList(ListCommit::Save save, bool build) {
    ListCommit commit;
    commit.list = snapshot();
    commit.catalog = build ? catalog_ : nullptr;
    commit.generation = ++generation_;
    commit.save = save;
    committer_.hand(std::move(commit));
}

void ModManager::publishIndex(std::unique_ptr<FileIndex> index, std::uint64_t generation,
                              std::shared_ptr<const ModList> list,
                              std::shared_ptr<const ModCatalog> catalog) noexcept {
    if (generation < publishedGeneration_) return;
    index_.publish(std::move(index));
    publishedGeneration_ = generation;
    indexedList_ = std::move(list);
    indexedCatalog_ = std::move(catalog);
}

void ModManager::publishBuilt() noexcept {
    std::unique_ptr<BuiltIndex> built = committer_.takeBuilt();
    if (!built || built->generation < publishedGeneration_) return;
    if (!built->index) {
        logIndexKept(built->error);
        return;
    }
    publishIndex(std::move(built->index), built->generation, std::move(built->list),
                 std::move(built->catalog));
}

bool ModManager::settleEdits(std::chrono::milliseconds limit) noexcept {
    const bool idle = committer_.waitIdle(limit);
    publishBuilt();
    return idle;
}

const ModConflictEntry& ModManager::conflictDetails(std::string_view name) {
    if (name != details_.name || detailsGeneration_ != publishedGeneration_) {
        detailsGeneration_ = publishedGeneration_;
        details_ = indexedList_ && indexedCatalog_ ? describeConflicts(*indexedList_, *indexedCatalog_, name)
                                                   : ModConflictEntry{std::string(name), 0, 0, {}};
    }
    return details_;
}

ModDetails ModManager::modDetails(std::string_view name) const noexcept {
    ModDetails details;
    if (const ModCatalog::Mod* mod = catalog_ ? catalog_->find(name) : nullptr) {
        details.found = mod->found;
        details.files = mod->fileCount;
        details.bytes = mod->totalBytes;
    }
    if (origins_) {
        const auto origin = origins_->find(name);
        if (origin != origins_->end()) details.origin = &origin->second;
    }
    return details;
}

void ModManager::reload() noexcept {
    try {
        Config* config = Config::instance();
        ModList base = config ? config->getMods() : ModList{};
        std::unique_ptr<ReloadOutcome> outcome = runReload(base, nullptr);
        // Nothing is edited while this runs: the outcome is the list as found. The edits handed on before
        // are older than what it found.
        committer_.waitIdle(std::chrono::seconds(30));
        mods_ = outcome->list;
        ++listGeneration_;
        if (outcome->catalog) catalog_ = outcome->catalog;
        if (outcome->origins) origins_ = outcome->origins;
        lastListing_ = outcome->listedAt;
        if (config && outcome->changed) config->setMods(mods_);
        if (config && !outcome->changed) config->saveIfBehind();
        if (outcome->index) {
            publishIndex(std::move(outcome->index), ++generation_, snapshot(), outcome->catalog);
        } else {
            logIndexKept(outcome->indexError);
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
    publishBuilt();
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
        std::vector<FolderChange> causes;
        for (FolderChange& change : changes) {
            auto narrow = toNarrow(change.name);
            const bool listed = narrow && std::any_of(mods_.begin(), mods_.end(), [&](const ModEntry& mod) {
                                    return mod.name == *narrow;
                                });
            if (asksForReload(change, listed, lastListing_)) causes.push_back(std::move(change));
        }
        if (causes.empty()) return;
        if (startReload()) {
            spdlog::info("Automatic reload: {}", describeCauses(causes));
        } else {
            // Busy after all: asked again next frame.
            std::unique_lock<std::mutex> guard(changesLock_, std::try_to_lock);
            if (guard.owns_lock()) changes_.insert(changes_.end(), causes.begin(), causes.end());
        }
    } catch (const std::exception& error) {
        spdlog::error("Failed to start an automatic reload: {}", printable(error.what()));
    }
}

ReloadStatus ModManager::reloadStatus() const {
    ReloadStatus status;
    status.running = reloading_;
    status.ready = reloading_ && finished_.load(std::memory_order_acquire) != nullptr;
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
        commitList(ListCommit::Save::always, catalog_ != nullptr);
    } catch (const std::exception& error) {
        spdlog::error("Failed to save the mod list: {}", printable(error.what()));
    }
}

void ModManager::rebuildIndex() noexcept {
    try {
        if (!catalog_) return;
        auto list = snapshot();
        IndexBuild build = buildFileIndex(*list, catalog_);
        if (!build) {
            logIndexKept(build.error());
            return;
        }
        publishIndex(std::move(*build), ++generation_, std::move(list), catalog_);
    } catch (const std::exception& error) {
        logIndexKept(error.what());
    }
}

}  // namespace qk

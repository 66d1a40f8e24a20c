#pragma once
// The player's ordered mod list and the FileIndex built from it: reconciled with the mod folders on disk at
// start-up and on every reload, edited in place by the overlay, answered from on the game's file calls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mods/import/import_progress.h"
#include "mods/import/mod_origins.h"
#include "mods/index/mod_catalog.h"
#include "mods/index/mod_conflicts.h"
#include "mods/index/published_index.h"
#include "mods/list/folder_watch.h"
#include "mods/list/list_committer.h"
#include "mods/list/list_merge.h"
#include "platform/background_worker.h"
#include "settings/mod_entry.h"

namespace qk {

/// What a background reload is doing, for the window.
struct ReloadStatus {
    bool running = false;
    /// Set once the reload's disk work is done and its outcome waits for update() to publish it (held back
    /// while a drag is under way).
    bool ready = false;
    /// Set while an archive is being unpacked: its name and how much of it is written, in whole percent.
    bool unpacking = false;
    std::string archive;
    int percent = 0;
};

/// What the window tells of one mod: its files as the last reload found them, and where it came from.
struct ModDetails {
    bool found = false;  // the last reload found its folder
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    const ModOrigin* origin = nullptr;  // none when no import recorded it; valid until the next reload
};

/// What a reload made of a list: the new list and its index, built away from the list the window shows.
struct ReloadOutcome {
    ModList list;
    bool changed = false;
    std::vector<ModRename> renames;
    std::shared_ptr<const ModCatalog> catalog;  // every listed mod's files; none when the walk failed
    std::unique_ptr<FileIndex> index;           // none when the build failed (see indexError)
    std::string indexError;
    std::vector<std::filesystem::path> heldArchives;
    std::shared_ptr<const ModOrigins> origins;  // as the imports recorded them; none when unread
    /// When the listing of the mods root began: the changes the watch saw before are in this outcome.
    std::chrono::steady_clock::time_point listedAt{};
};

/// Owner of the mod list and the FileIndex. One per process (see instance()). reload(), mods() and
/// applyChanges() belong to one thread at a time; lookup() may run on any thread at any time.
class ModManager {
public:
    /// Starts with an empty list and index, then runs reload().
    ModManager();
    /// Stops the folder watch and the background reload (letting one under way finish), then frees the list
    /// and the index; writes nothing. No lookup may still be alive.
    ~ModManager();
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    /// The process-wide instance, or null until create() has finished (and after destroy()).
    [[nodiscard]] static ModManager* instance() noexcept;
    /// Creates the process-wide instance if there is none yet; it is published once its reload is done.
    static void create();
    /// Destroys the process-wide instance; the file hooks must be gone.
    static void destroy() noexcept;

    /// Rebuilds the list from the saved list, the archives and the mod folders, saves it when it changed
    /// and rebuilds the index, on the calling thread, before it returns. A failed step is logged; the list
    /// then stays as it was. Never throws.
    void reload() noexcept;
    /// The same reload on the background thread; the list and the index stay as they are until update()
    /// publishes its outcome. False when one is under way already. Never throws.
    bool startReload() noexcept;
    /// Called by the list's thread once per frame, never waits: publishes a finished background reload (with
    /// the player's edits made meanwhile on top) unless `midGesture` (a drag under way holds row indexes),
    /// and starts the reload that changes of the mods root asked for. Never throws.
    void update(bool midGesture = false) noexcept;
    /// Whether a background reload runs, and what it unpacks.
    [[nodiscard]] ReloadStatus reloadStatus() const;
    /// Changes of the mods root seen by the folder watch; any thread.
    void noteFolderChanges(std::vector<FolderChange> changes);
    /// Starts watching the mods root for archives and folders dropped in or taken away.
    void watchFolder();
    /// The list, for the overlay to read, reorder and switch in place (then call applyChanges()).
    [[nodiscard]] ModList& mods() noexcept { return mods_; }
    /// Saves the list and rebuilds the index from the files the last reload found, both on a thread of the
    /// manager's: the calling frame only copies the list. update() (or settleEdits()) publishes the index
    /// once built. Never throws.
    void applyChanges() noexcept;
    /// Builds a new index from the enabled mods (with the files the last reload found) and publishes it, on
    /// the calling thread; on failure the old one stays. Never throws.
    void rebuildIndex() noexcept;
    /// Waits at most `limit` until every edit handed over is saved and built, and publishes the newest index
    /// built (the list's thread). True when nothing was left.
    bool settleEdits(std::chrono::milliseconds limit = std::chrono::seconds(30)) noexcept;
    /// Waits at most `limit` until every edit handed over is saved (and built); publishes nothing. Any
    /// thread: for the game's exit.
    bool finishEdits(std::chrono::milliseconds limit) noexcept { return committer_.waitIdle(limit); }
    /// The replacement for a game path key, if an enabled mod provides one. Allocates nothing (beyond a
    /// thread's first call and keys of 512 bytes or more); never waits.
    [[nodiscard]] IndexLookup lookup(std::string_view key) const noexcept { return index_.lookup(key); }

    /// Files in the current index (writer thread only).
    [[nodiscard]] std::size_t indexedFiles() const noexcept { return index_.current().size(); }
    /// Which enabled mods share files, counted with the current index and published with it, so the two never
    /// disagree (writer thread only); null when there are none counted.
    [[nodiscard]] const ModConflicts* conflicts() const noexcept { return index_.current().conflicts(); }
    /// Bytes held by the current index (writer thread only).
    [[nodiscard]] std::size_t indexBytes() const noexcept { return index_.current().memoryBytes(); }
    /// Bytes held by the catalog of every listed mod's files (list thread).
    [[nodiscard]] std::size_t catalogBytes() const noexcept { return catalog_ ? catalog_->memoryBytes() : 0; }
    /// Which other enabled mods share files with `name`, and which, as the current index was built (list
    /// thread). Worked out when asked for another mod or after the index changed; kept until then.
    [[nodiscard]] const ModConflictEntry& conflictDetails(std::string_view name);
    /// The files, their size and the origin of the mod `name` as the last reload found them (list thread).
    /// Allocates nothing.
    [[nodiscard]] ModDetails modDetails(std::string_view name) const noexcept;
    /// Changes whenever a reload replaces the list (list thread); the window's own edits leave it.
    [[nodiscard]] std::uint64_t listGeneration() const noexcept { return listGeneration_; }

private:
    // The reload's disk work on `base`, on any thread: touches neither the shown list nor the settings.
    [[nodiscard]] static std::unique_ptr<ReloadOutcome> runReload(ModList base, ImportProgress* progress);
    // Makes `outcome` the list and index, with `edited` (the shown list) applied on top of `base`.
    void publishReload(ReloadOutcome& outcome, const ModList& base) noexcept;
    void startRequestedReload() noexcept;
    // Hands the shown list to the committer: saved as `save` says, built unless `build` is false.
    void commitList(ListCommit::Save save, bool build);
    // Makes `index` current unless an index of a newer list is already.
    void publishIndex(std::unique_ptr<FileIndex> index, std::uint64_t generation,
                      std::shared_ptr<const ModList> list,
                      std::shared_ptr<const ModCatalog> catalog) noexcept;
    // Publishes the committer's newest index, if any.
    void publishBuilt() noexcept;
    // A copy of the shown list, for another thread to read.
    [[nodiscard]] std::shared_ptr<const ModList> snapshot();

    ModList mods_;
    PublishedIndex index_;
    // List thread: the files of the last reload, for the edits; and what the current index was built from,
    // for the conflict details.
    std::shared_ptr<const ModCatalog> catalog_;
    std::shared_ptr<const ModOrigins> origins_;
    std::uint64_t listGeneration_ = 0;
    std::uint64_t generation_ = 0;           // of the newest list state handed on
    std::uint64_t publishedGeneration_ = 0;  // of the current index
    std::shared_ptr<const ModList> indexedList_;
    // Copies of the list no other thread holds any more are copied over again: an edit then costs the frame
    // no fresh pages however long the list.
    struct ListCopy {
        ModList list;
        std::atomic<bool> held{false};
    };
    std::vector<std::shared_ptr<ListCopy>> copies_;
    std::shared_ptr<const ModCatalog> indexedCatalog_;
    std::uint64_t detailsGeneration_ = 0;
    ModConflictEntry details_;

    // The background reload. The list thread hands the worker a copy of the list (reloadBase_) and takes the
    // outcome back through one atomic pointer: nothing is shared while the disk work runs.
    ImportProgress progress_;
    ModList reloadBase_;
    std::atomic<ReloadOutcome*> finished_{nullptr};
    bool reloading_ = false;  // list thread only
    std::mutex changesLock_;  // the watch thread appends, the list thread takes with a try-lock
    std::vector<FolderChange> changes_;
    std::chrono::steady_clock::time_point lastListing_{};  // of the last reload published; list thread only
    mutable std::string shownArchive_;
    BackgroundWorker worker_;
    ListCommitter committer_;
    std::unique_ptr<FolderWatch> watch_;  // last: stops before what it reports to goes
};

}  // namespace qk

#pragma once
// The player's ordered mod list and the FileIndex built from it: reconciled with the mod folders on disk at
// start-up and on every reload, edited in place by the overlay, answered from on the game's file calls.
#include <string_view>

#include "mods/published_index.h"
#include "settings/mod_entry.h"

namespace qk {

/// Owner of the mod list and the FileIndex. One per process (see instance()). reload(), mods() and
/// applyChanges() belong to one thread at a time; lookup() may run on any thread at any time.
class ModManager {
public:
    /// Starts with an empty list and index, then runs reload().
    ModManager();
    /// Frees the list and the index; writes nothing. No lookup may still be alive.
    ~ModManager() = default;
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    /// The process-wide instance, or null until create() has finished (and after destroy()).
    [[nodiscard]] static ModManager* instance() noexcept;
    /// Creates the process-wide instance if there is none yet; it is published once its reload is done.
    static void create();
    /// Destroys the process-wide instance; the file hooks must be gone.
    static void destroy() noexcept;

    /// Rebuilds the list from the saved list, the archives and the mod folders, saves it when it changed
    /// and rebuilds the index. A failed step is logged; the list then stays as it was. Never throws.
    void reload() noexcept;
    /// The list, for the overlay to read, reorder and switch in place (then call applyChanges()).
    [[nodiscard]] ModList& mods() noexcept { return mods_; }
    /// Saves the list and rebuilds the index. Never throws.
    void applyChanges() noexcept;
    /// Builds a new index from the enabled mods and publishes it; on failure the old one stays. Never throws.
    void rebuildIndex() noexcept;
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

private:
    ModList mods_;
    PublishedIndex index_;
};

}  // namespace qk

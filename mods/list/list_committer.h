#pragma once
// Turns the list the player edited into its saved form and its index on a thread of its own, so that a
// switch flip or a drag costs the game's frame a copy of the list and nothing more: putting ten thousand
// mods into settings text and building their index take milliseconds each.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mods/index/file_index.h"
#include "mods/index/mod_catalog.h"
#include "settings/mod_entry.h"

namespace qk {

/// One state of the list to commit.
struct ListCommit {
    enum class Save { none, ifBehind, always };
    std::shared_ptr<const ModList> list;
    /// The files to build the index from; none when the index of this list is published already.
    std::shared_ptr<const ModCatalog> catalog;
    /// Orders commits and the indexes they give: a higher one is newer.
    std::uint64_t generation = 0;
    Save save = Save::always;
};

/// An index a commit built, waiting for the list's thread to publish it.
struct BuiltIndex {
    std::unique_ptr<FileIndex> index;  // none when the build failed (see error)
    std::string error;
    std::shared_ptr<const ModList> list;
    std::shared_ptr<const ModCatalog> catalog;
    std::uint64_t generation = 0;
};

/// One commit slot and the thread that works it off. A commit handed over before the one waiting was started
/// replaces it (its save is kept if the newer one would skip it); the index of a superseded build is
/// dropped.
class ListCommitter {
public:
    ListCommitter();
    /// stop().
    ~ListCommitter();
    ListCommitter(const ListCommitter&) = delete;
    ListCommitter& operator=(const ListCommitter&) = delete;

    /// Hands over the newest state of the list. Never waits for a commit. Never throws.
    void hand(ListCommit commit) noexcept;
    /// The newest index built and not yet taken, or null.
    [[nodiscard]] std::unique_ptr<BuiltIndex> takeBuilt() noexcept;
    /// Waits at most `limit` until every commit handed over is done; true when they are. Any thread.
    bool waitIdle(std::chrono::milliseconds limit) noexcept;
    /// Finishes the commit waiting, then ends the thread; nothing handed over afterwards is done.
    void stop() noexcept;

private:
    void run() noexcept;
    static std::unique_ptr<BuiltIndex> build(const ListCommit& work) noexcept;
    static void save(const ListCommit& work) noexcept;

    std::mutex lock_;  // never held across a commit
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<ListCommit> pending_;
    std::unique_ptr<BuiltIndex> built_;
    bool working_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qk

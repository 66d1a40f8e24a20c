/*
 * Runs commits one at a time on a single thread: hand() fills the slot and wakes run(), which
 * builds the index, leaves it for takeBuilt() and then saves. Both of those steps run without
 * lock_, while the slot, the built index and the flags change only under it. Commits handed over
 * during a running one collapse into one.
 */
#include "mods/list/list_committer.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "mods/index/index_builder.h"
#include "platform/log_text.h"
#include "settings/config.h"

namespace qk {

// thread_ is declared last in the class, so the lock, conditions and flags exist before run()
// touches them.
ListCommitter::ListCommitter() : thread_([this] { run(); }) {}

ListCommitter::~ListCommitter() {
    stop();
}

void ListCommitter::hand(ListCommit commit) noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        // Save's values rise from none to always: a waiting always replaced by an ifBehind leaves
        // the newer list with always.
        if (pending_ && pending_->save > commit.save) commit.save = pending_->save;
        pending_ = std::move(commit);
    }
    wake_.notify_one();
}

std::unique_ptr<BuiltIndex> ListCommitter::takeBuilt() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(built_);
}

bool ListCommitter::waitIdle(std::chrono::milliseconds limit) noexcept {
    std::unique_lock<std::mutex> guard(lock_);
    return idle_.wait_for(guard, limit, [this] { return !pending_ && !working_; });
}

void ListCommitter::stop() noexcept {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The destructor calls this again after an explicit stop(); the joined thread ends it
        // here.
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ListCommitter::run() noexcept {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return pending_ || stopping_; });
        if (!pending_) break;  // stopping, with nothing left to do
        ListCommit work = std::move(*pending_);
        pending_.reset();
        // Set under the same lock that empties the slot, so waitIdle() cannot see both clear
        // before the work is done.
        working_ = true;
        guard.unlock();
        // The index first, handed over at once: the game waits for it, while the settings file is only read
        // at the next start.
        std::unique_ptr<BuiltIndex> built = build(work);
        guard.lock();
        // A newer commit that builds makes this index stale before anyone could publish it.
        const bool superseded = pending_ && pending_->catalog;
        // A pending commit that only saves leaves this index valid. An untaken index gives way
        // only to a higher generation: 7 replaces 5.
        if (built && !superseded && (!built_ || built_->generation < built->generation))
            built_ = std::move(built);
        guard.unlock();
        save(work);
        guard.lock();
        working_ = false;
        if (!pending_) idle_.notify_all();
    }
    idle_.notify_all();
}

// Null means no catalog or an exception; a build that reports failure still returns an object,
// with its error and no index.
std::unique_ptr<BuiltIndex> ListCommitter::build(const ListCommit& work) noexcept {
    std::unique_ptr<BuiltIndex> built;
    if (work.catalog) {
        try {
            built = std::make_unique<BuiltIndex>();
            built->list = work.list;
            built->catalog = work.catalog;
            built->generation = work.generation;
            IndexBuild build = buildFileIndex(*work.list, work.catalog);
            if (build)
                built->index = std::move(*build);
            else
                built->error = std::move(build).error();
        } catch (const std::exception& error) {
            // Only a failed allocation gets here: the old index stays, and the next edit builds again.
            spdlog::error("Failed to rebuild the file index, keeping the previous one: {}",
                          printable(error.what()));
            built.reset();
        }
    }
    return built;
}

void ListCommitter::save(const ListCommit& work) noexcept {
    try {
        if (Config* config = Config::instance()) {
            if (work.save == ListCommit::Save::always)
                config->setMods(*work.list);
            else if (work.save == ListCommit::Save::ifBehind)
                config->saveIfBehind();
        }
    } catch (const std::exception& error) {
        // An exception leaving this noexcept function would end the process.
        spdlog::error("Failed to save the mod list: {}", printable(error.what()));
    }
}

}  // namespace qk

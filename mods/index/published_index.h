#pragma once
// Hands the FileIndex from the thread that rebuilds it to the game threads that read it. A rebuild makes a
// whole new index aside and publishes it with one atomic store; a reader pins the index it found in a
// hazard slot of its own thread, so the writer frees an old index only once no reader holds it. Readers
// never wait and never write memory that another reader writes, so lookups scale across game threads.
#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/index/file_index.h"

namespace qk {

class PublishedIndex;

/// The answer of a lookup. While it lives, the path it gives stays valid (the index it came from stays
/// pinned). Must be destroyed on the thread that made it.
class IndexLookup {
public:
    IndexLookup() noexcept = default;
    IndexLookup(IndexLookup&& other) noexcept
        : pinned_(std::exchange(other.pinned_, false)), record_(std::exchange(other.record_, nullptr)) {}
    IndexLookup& operator=(IndexLookup&&) = delete;
    IndexLookup(const IndexLookup&) = delete;
    ~IndexLookup();

    /// True when a mod provides the file.
    explicit operator bool() const noexcept { return record_ != nullptr; }
    /// The replacement file's absolute path, NUL-terminated; empty when nothing was found.
    [[nodiscard]] PathView path() const noexcept { return record_ ? record_->path() : PathView(); }
    /// The path's narrow form made when the index was built; none when nothing was found.
    [[nodiscard]] ReadyNarrowPath narrowPath() const noexcept {
        return record_ ? record_->narrowPath() : ReadyNarrowPath{};
    }

private:
    friend class PublishedIndex;
    IndexLookup(bool pinned, const IndexRecord* record) noexcept : pinned_(pinned), record_(record) {}

    bool pinned_ = false;
    const IndexRecord* record_ = nullptr;
};

/// The current FileIndex of one mod manager. publish() is for one writer thread at a time; lookup() may
/// run on any number of threads at once, also while a publish runs.
class PublishedIndex {
public:
    PublishedIndex();
    /// Frees every index; no lookup of this object may still be alive.
    ~PublishedIndex();
    PublishedIndex(const PublishedIndex&) = delete;
    PublishedIndex& operator=(const PublishedIndex&) = delete;

    /// Finds a key the way the game asks for it: A-Z and '\' are folded first. Allocates nothing once the
    /// thread's scratch has grown to the longest key it has seen (keys below 512 bytes need none).
    [[nodiscard]] IndexLookup lookup(std::string_view key) const noexcept;

    /// Makes `index` the current one; frees the old ones that no reader holds any more.
    void publish(std::unique_ptr<FileIndex> index) noexcept;

    /// The current index, for the writer thread only (readers use lookup()).
    [[nodiscard]] const FileIndex& current() const noexcept {
        return *current_.load(std::memory_order_acquire);
    }

private:
    void reclaim() noexcept;

    std::atomic<const FileIndex*> current_;
    std::vector<const FileIndex*> retired_;  // writer only
};

}  // namespace qk

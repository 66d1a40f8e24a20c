#pragma once
// The table behind the FileIndex: built once per rebuild, never changed afterwards, read by many threads.
// Layout: the keys and paths sit in one arena, one record per file; the table is an open-addressing array
// of 32-bit slots (a few bits of the key's hash as a tag, the record's place in the arena), small enough
// to stay in the processor's cache, so a lookup costs one cached probe and one visit to the record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/index/mod_conflicts.h"
#include "platform/narrow_text.h"

namespace qk {

/// The narrow form of a stored path, made when the index was built: the very bytes toNarrowExactInto
/// writes for the path, so a lookup that names the file for the game need not convert it again.
struct ReadyNarrowPath {
    /// Code page the bytes were made in; kAnyCodePage when the path is ASCII, which every narrow code page
    /// writes as itself.
    static constexpr std::uint32_t kAnyCodePage = 0xFFFFFFFFu;  // CP_ACP is 0
    const char* data = nullptr;  ///< NUL-terminated; null when the path has no exact narrow form
    std::size_t length = 0;      ///< bytes without the NUL
    std::uint32_t codePage = kAnyCodePage;
};

/// A stored file: its key, its absolute path and the path's narrow form, each NUL-terminated in the arena.
struct IndexRecord {
    static constexpr std::uint32_t kNoNarrow = 0xFFFFFFFFu;
    std::uint32_t keyLength;
    std::uint32_t pathLength;      // in path characters
    std::uint32_t narrowLength;    // kNoNarrow when the path has no exact narrow form
    std::uint32_t narrowCodePage;  // see ReadyNarrowPath

    [[nodiscard]] std::string_view key() const noexcept {
        return {reinterpret_cast<const char*>(this + 1), keyLength};
    }
    [[nodiscard]] const PathChar* pathData() const noexcept;
    [[nodiscard]] PathView path() const noexcept { return {pathData(), pathLength}; }
    [[nodiscard]] ReadyNarrowPath narrowPath() const noexcept;
};

/// Hash of a normalised key: the standard library's string hash.
[[nodiscard]] inline std::size_t hashKey(std::string_view key) noexcept {
    return std::hash<std::string_view>{}(key);
}

/// Writes `key` with A-Z lowered and '\' turned into '/' into `out` (at least key.size() bytes).
void normalizeKeyInto(std::string_view key, char* out) noexcept;

/// An immutable index. Made by FileIndexBuilder.
class FileIndex {
public:
    /// The record stored under a normalised key, or null.
    [[nodiscard]] const IndexRecord* find(std::string_view normalizedKey, std::size_t hash) const noexcept;
    /// Number of files indexed.
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    /// Bytes of memory the index holds (table, arena and the conflict counts).
    [[nodiscard]] std::size_t memoryBytes() const noexcept;
    /// Which enabled mods shared files while this index was built; null when not counted.
    [[nodiscard]] const ModConflicts* conflicts() const noexcept { return conflicts_.get(); }
    /// Hands the counts made beside this index to it, so both are published by one store.
    void attachConflicts(std::unique_ptr<const ModConflicts> conflicts) noexcept {
        conflicts_ = std::move(conflicts);
    }
    /// Calls `visit(key, path)` for every record, in no particular order.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (std::uint32_t slot : slots_)
            if (slot) {
                const IndexRecord* r = recordAt(slot);
                visit(r->key(), r->path());
            }
    }

private:
    friend class FileIndexBuilder;
    [[nodiscard]] const IndexRecord* recordAt(std::uint32_t slot) const noexcept {
        return reinterpret_cast<const IndexRecord*>(arena_.data() + ((slot & offsetMask_) - 1));
    }

    // Two bits per file in one 64-bit word, chosen by hash: a key whose bits are not both set is no file,
    // found in a small array that stays in the cache, without touching the slots.
    [[nodiscard]] static std::uint64_t filterMix(std::size_t hash) noexcept {
        return static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull;
    }
    [[nodiscard]] static std::uint64_t filterBits(std::uint64_t mix) noexcept {
        return (std::uint64_t{1} << (mix & 63)) | (std::uint64_t{1} << ((mix >> 6) & 63));
    }
    std::vector<std::uint64_t> filter_;
    std::size_t filterMask_ = 0;
    std::vector<std::uint32_t> slots_;  // 0: empty; else tag << offsetBits | (arena unit + 1)
    std::vector<std::uint64_t> arena_;  // records, 8-byte aligned
    std::size_t slotMask_ = 0;
    std::uint32_t offsetMask_ = 0;
    unsigned offsetBits_ = 0;
    unsigned tagShift_ = 64;  // the tag is the hash's top (32 - offsetBits) bits
    std::size_t count_ = 0;
    std::unique_ptr<const ModConflicts> conflicts_;
};

/// Collects files for a new index; the first file added under a key wins.
class FileIndexBuilder {
public:
    /// Stores `path` under `normalizedKey` unless the key is taken. Returns false when it was taken.
    bool addIfAbsent(std::string_view normalizedKey, PathView path);
    /// The number (in the order added) of the record that held the key when addIfAbsent last returned false.
    [[nodiscard]] std::size_t lastHolder() const noexcept { return lastHolder_; }
    /// The finished index; the builder is empty afterwards. Null when the arena outgrew what a slot can
    /// address (tens of gigabytes).
    [[nodiscard]] std::unique_ptr<FileIndex> finish();

private:
    [[nodiscard]] const IndexRecord* record(std::uint64_t unit) const noexcept {
        return reinterpret_cast<const IndexRecord*>(arena_.data() + unit);
    }
    void grow();

    std::vector<std::uint64_t> arena_;
    std::string narrow_;                // scratch for one path's narrow form
    std::vector<std::uint64_t> units_;  // arena unit of each record
    std::vector<std::size_t> hashes_;   // hash of each record
    std::vector<std::uint32_t> table_;  // record number + 1
    std::size_t lastHolder_ = 0;
};

}  // namespace qk

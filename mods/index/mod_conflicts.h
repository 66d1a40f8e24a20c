#pragma once
// Which enabled mods provide the same files. Per mod, two counts made while the index is built: how many of
// its files a higher enabled mod also provides (it loses them) and a lower one also provides (it wins them).
// Which other mods those are, and which files, is worked out only for the mod a player points at: stored for
// every pair of mods, ten thousand mods sharing a few files would hold hundreds of megabytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/mod_entry.h"

namespace qk {

class ModCatalog;

/// One other mod that provides some of the same files.
struct ConflictOpponent {
    std::string name;
    /// True when this mod stands higher and so wins the shared files; false when the other one wins them.
    bool wins = false;
    std::uint32_t files = 0;
    /// The first few shared keys (at most kConflictExampleKeys), in the order the mod's folder was walked.
    std::vector<std::string> examples;
};

/// How many shared keys a ConflictOpponent names.
inline constexpr std::size_t kConflictExampleKeys = 3;

/// The conflicts of one enabled mod.
struct ModConflictEntry {
    std::string name;
    std::uint32_t wins = 0;   // its files that a lower enabled mod also provides
    std::uint32_t loses = 0;  // its files that a higher enabled mod also provides
    /// The other mods, in list order (top first); filled by describeConflicts() only.
    std::vector<ConflictOpponent> opponents;
};

/// How many of one mod's files other enabled mods also provide.
struct ConflictCount {
    std::uint32_t wins = 0;   // its files that a lower enabled mod also provides
    std::uint32_t loses = 0;  // its files that a higher enabled mod also provides
};

/// The counts of one built index, one pair per mod of the catalog it was built from; never changed once
/// built.
class ModConflicts {
public:
    ModConflicts(std::shared_ptr<const ModCatalog> catalog, std::vector<ConflictCount> counts);
    /// The mod's counts, or nothing when it has no conflict (or is off, or unknown).
    [[nodiscard]] std::optional<ConflictCount> find(std::string_view name) const noexcept;
    /// Mods with at least one conflict, sorted by name (made when asked).
    [[nodiscard]] std::vector<ModConflictEntry> mods() const;
    /// Bytes held (the catalog is counted on its own).
    [[nodiscard]] std::size_t memoryBytes() const noexcept;

private:
    std::shared_ptr<const ModCatalog> catalog_;
    std::vector<ConflictCount> counts_;  // per mod of the catalog, in its order
};

/// Counts conflicts as the index builder meets files, per mod of the catalog the index is built from (its
/// place in the catalog); the builder's records are numbered in the order they were added.
class ConflictCounter {
public:
    explicit ConflictCounter(std::size_t mods) : counts_(mods) {}
    /// A new key: record number `record` (the next one) belongs to `mod`.
    void provided(std::uint32_t mod) { lowest_.push_back(mod); }
    /// `mod` also provides the key of `record`, which a mod built earlier holds.
    void taken(std::size_t record, std::uint32_t mod) noexcept {
        std::uint32_t& lowest = lowest_[record];
        // A link inside a mod can lead to a file of the same mod: one mod never conflicts with itself.
        if (lowest == mod) return;
        // Every provider above wins this file from the new one; only the lowest of them had no lower one yet.
        ++counts_[lowest].wins;
        ++counts_[mod].loses;
        lowest = mod;
    }
    /// The counts, over the catalog's mods.
    [[nodiscard]] std::unique_ptr<ModConflicts> finish(std::shared_ptr<const ModCatalog> catalog);

private:
    std::vector<std::uint32_t> lowest_;  // per record: the lowest mod providing it so far
    std::vector<ConflictCount> counts_;
};

/// The conflicts of `name` with each other enabled mod of `mods`, in list order, from the files the catalog
/// holds: what the counts of an index built from the same list and catalog sum up. Empty when the mod is off,
/// gone or shares nothing. Costs one pass over the catalog's files.
[[nodiscard]] ModConflictEntry describeConflicts(const ModList& mods, const ModCatalog& catalog,
                                                 std::string_view name);

}  // namespace qk

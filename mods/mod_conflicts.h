#pragma once
// Which enabled mods provide the same files, counted while the index is built: per mod how many of its files
// a higher mod also provides (it loses them) and a lower mod also provides (it wins them), and per pair of
// mods how many files they share, with a few of the keys.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qk {

/// One other mod that provides some of the same files.
struct ConflictOpponent {
    std::string name;
    /// True when this mod stands higher and so wins the shared files; false when the other one wins them.
    bool wins = false;
    std::uint32_t files = 0;
    /// The first few shared keys (at most ModConflicts::kExampleKeys), in the order the walk met them.
    std::vector<std::string> examples;
};

/// The conflicts of one enabled mod.
struct ModConflictEntry {
    std::string name;
    std::uint32_t wins = 0;   // its files that a lower enabled mod also provides
    std::uint32_t loses = 0;  // its files that a higher enabled mod also provides
    /// The other mods, in list order (top first).
    std::vector<ConflictOpponent> opponents;
};

/// The conflicts of one built index; never changed once built.
class ModConflicts {
public:
    static constexpr std::size_t kExampleKeys = 3;

    explicit ModConflicts(std::vector<ModConflictEntry> mods = {});
    /// The mod's conflicts, or null when it has none (or is off, or unknown).
    [[nodiscard]] const ModConflictEntry* find(std::string_view name) const noexcept;
    /// Mods with at least one conflict, sorted by name.
    [[nodiscard]] const std::vector<ModConflictEntry>& mods() const noexcept { return mods_; }

private:
    std::vector<ModConflictEntry> mods_;
};

/// Counts conflicts as the index builder meets files. Mods are numbered in walk order, the topmost enabled
/// mod first; the builder's records are numbered in the order they were added.
class ConflictCounter {
public:
    /// A new key: record number `record` (the next one) belongs to `mod`.
    void provided(std::uint32_t mod);
    /// `mod` also provides the key of `record`, which a mod walked earlier holds.
    void taken(std::size_t record, std::uint32_t mod, std::string_view key);
    /// The counts, with `names[m]` the name of mod number m.
    [[nodiscard]] std::unique_ptr<ModConflicts> finish(const std::vector<std::string_view>& names);

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // A later provider of a record's key, linked to the one before it.
    struct Link {
        std::uint32_t mod;
        std::uint32_t previous;
    };
    struct Pair {
        std::uint64_t key;  // winner << 32 | loser
        std::uint32_t files;
        std::uint32_t examples;  // index into examples_, or kNone
    };
    Pair& pair(std::uint32_t winner, std::uint32_t loser);
    void growPairs();
    std::uint32_t& tally(std::vector<std::uint32_t>& counts, std::uint32_t mod);

    std::vector<std::uint32_t> owner_;     // per record: the mod that holds it
    std::vector<std::uint32_t> lastLink_;  // per record: its last later provider, or kNone
    std::vector<Link> links_;
    std::vector<Pair> pairs_;
    std::vector<std::uint32_t> pairTable_;  // pair number + 1, open addressing
    std::vector<std::vector<std::string>> examples_;
    std::vector<std::uint32_t> wins_;
    std::vector<std::uint32_t> loses_;
};

}  // namespace qk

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
    /// Steps of the per-pair count a build may take. Pairs grow with the square of the mods that share a
    /// file: ten thousand mods with one file in common are fifty million pairs. Past it, the counts per mod
    /// stay whole and the lists of other mods stop.
    static constexpr std::size_t kPairSteps = 250'000;

    explicit ModConflicts(std::vector<ModConflictEntry> mods = {}, bool opponentsComplete = true);
    /// False when the lists of other mods were cut short at kPairSteps.
    [[nodiscard]] bool opponentsComplete() const noexcept { return opponentsComplete_; }
    /// The mod's conflicts, or null when it has none (or is off, or unknown).
    [[nodiscard]] const ModConflictEntry* find(std::string_view name) const noexcept;
    /// Mods with at least one conflict, sorted by name.
    [[nodiscard]] const std::vector<ModConflictEntry>& mods() const noexcept { return mods_; }

private:
    std::vector<ModConflictEntry> mods_;
    bool opponentsComplete_ = true;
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
    // The mods that provide a key, as a list from the lowest up: a node names a mod and the node of the mods
    // above it. Keys with the same providers share their nodes, so a mod's shared files are tallied per
    // distinct list of mods above it, and each list is walked once per mod, not once per file.
    struct Node {
        std::uint32_t mod;
        std::uint32_t above;  // node, or kNone for the topmost provider
    };
    // The files of the mod being walked whose providers above it are one list.
    struct Chain {
        std::uint32_t above = 0;     // node of the providers above
        std::uint32_t extended = 0;  // node of the same list with the walked mod below it
        std::uint32_t files = 0;
        std::vector<std::string> examples;
    };
    // The files the mod being walked shares with one mod above it.
    struct Against {
        std::uint32_t winner = 0;
        std::uint32_t files = 0;
        std::vector<std::string> examples;
    };
    struct Pair {
        std::uint64_t key;  // winner << 32 | loser
        std::uint32_t files;
        std::uint32_t examples;  // index into examples_
    };
    void flush();
    void countAgainst(std::uint32_t winner, const Chain& chain);
    std::uint32_t& tally(std::vector<std::uint32_t>& counts, std::uint32_t mod);

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> roots_;     // per mod: its node as the topmost provider, or kNone
    std::vector<std::uint32_t> lastNode_;  // per record: the node of its providers so far
    std::uint32_t walking_ = kNone;
    std::vector<std::uint32_t> chainSlot_;  // per node: its place in chains_ + 1 for the walked mod, or 0
    std::vector<Chain> chains_;
    std::size_t chainCount_ = 0;
    std::vector<std::uint32_t> againstSlot_;  // per mod above: its place in against_ + 1, or 0
    std::vector<Against> against_;
    std::size_t againstCount_ = 0;
    std::vector<Pair> pairs_;
    std::size_t pairSteps_ = 0;
    std::vector<std::vector<std::string>> examples_;
    std::vector<std::uint32_t> wins_;
    std::vector<std::uint32_t> loses_;
};

}  // namespace qk

#include "mods/index/mod_conflicts.h"

#include <algorithm>

namespace qk {

ModConflicts::ModConflicts(std::vector<ModConflictEntry> mods, bool opponentsComplete)
    : mods_(std::move(mods)), opponentsComplete_(opponentsComplete) {
    std::sort(mods_.begin(), mods_.end(),
              [](const ModConflictEntry& a, const ModConflictEntry& b) { return a.name < b.name; });
}

const ModConflictEntry* ModConflicts::find(std::string_view name) const noexcept {
    auto it =
        std::lower_bound(mods_.begin(), mods_.end(), name,
                         [](const ModConflictEntry& entry, std::string_view n) { return entry.name < n; });
    return it != mods_.end() && it->name == name ? &*it : nullptr;
}

void ConflictCounter::provided(std::uint32_t mod) {
    if (roots_.size() <= mod) roots_.resize(mod + 1, kNone);
    if (roots_[mod] == kNone) {
        roots_[mod] = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{mod, kNone});
    }
    lastNode_.push_back(roots_[mod]);
}

std::uint32_t& ConflictCounter::tally(std::vector<std::uint32_t>& counts, std::uint32_t mod) {
    if (counts.size() <= mod) counts.resize(mod + 1, 0);
    return counts[mod];
}

void ConflictCounter::taken(std::size_t record, std::uint32_t mod, std::string_view key) {
    const std::uint32_t above = lastNode_[record];
    const std::uint32_t lowest = nodes_[above].mod;
    // A link inside a mod can lead to a file of the same mod: one mod never conflicts with itself.
    if (lowest == mod) return;
    if (mod != walking_) {
        flush();
        walking_ = mod;
    }
    // Every provider above wins this file from the new one; only the lowest of them had no lower one yet.
    ++tally(wins_, lowest);
    ++tally(loses_, mod);
    if (chainSlot_.size() <= above) chainSlot_.resize(nodes_.size(), 0);
    std::uint32_t& slot = chainSlot_[above];
    if (slot == 0) {
        if (chainCount_ == chains_.size()) chains_.emplace_back();
        Chain& fresh = chains_[chainCount_++];
        fresh.above = above;
        fresh.extended = static_cast<std::uint32_t>(nodes_.size());
        fresh.files = 0;
        fresh.examples.clear();
        nodes_.push_back(Node{mod, above});
        slot = static_cast<std::uint32_t>(chainCount_);
    }
    Chain& chain = chains_[slot - 1];
    if (++chain.files <= ModConflicts::kExampleKeys) chain.examples.emplace_back(key);
    lastNode_[record] = chain.extended;
}

void ConflictCounter::countAgainst(std::uint32_t winner, const Chain& chain) {
    std::uint32_t& slot = againstSlot_[winner];
    if (slot == 0) {
        if (againstCount_ == against_.size()) against_.emplace_back();
        Against& fresh = against_[againstCount_++];
        fresh.winner = winner;
        fresh.files = 0;
        fresh.examples.clear();
        slot = static_cast<std::uint32_t>(againstCount_);
    }
    Against& pair = against_[slot - 1];
    pair.files += chain.files;
    for (std::size_t n = 0; n < chain.examples.size() && pair.examples.size() < ModConflicts::kExampleKeys;
         ++n)
        pair.examples.push_back(chain.examples[n]);
}

void ConflictCounter::flush() {
    if (walking_ == kNone) return;
    if (againstSlot_.size() <= walking_) againstSlot_.resize(walking_ + 1, 0);
    for (std::size_t c = 0; c < chainCount_; ++c) {
        const Chain& chain = chains_[c];
        chainSlot_[chain.above] = 0;
        if (pairSteps_ > ModConflicts::kPairSteps) continue;
        for (std::uint32_t n = chain.above; n != kNone; n = nodes_[n].above) {
            ++pairSteps_;
            countAgainst(nodes_[n].mod, chain);
        }
    }
    chainCount_ = 0;
    for (std::size_t n = 0; n < againstCount_; ++n) {
        Against& pair = against_[n];
        againstSlot_[pair.winner] = 0;
        pairs_.push_back(Pair{(static_cast<std::uint64_t>(pair.winner) << 32) | walking_, pair.files,
                              static_cast<std::uint32_t>(examples_.size())});
        examples_.push_back(std::move(pair.examples));
    }
    againstCount_ = 0;
}

std::unique_ptr<ModConflicts> ConflictCounter::finish(const std::vector<std::string_view>& names) {
    flush();
    walking_ = kNone;
    std::vector<ModConflictEntry> mods(names.size());
    for (std::size_t m = 0; m < names.size(); ++m) {
        mods[m].name = names[m];
        if (m < wins_.size()) mods[m].wins = wins_[m];
        if (m < loses_.size()) mods[m].loses = loses_[m];
    }
    // Sorted by both mods' walk numbers, each mod's opponents come out in list order.
    std::sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    std::vector<std::vector<std::uint32_t>> against(names.size());  // pairs where the mod is either side
    for (std::uint32_t n = 0; n < pairs_.size(); ++n) {
        against[pairs_[n].key >> 32].push_back(n);
        against[pairs_[n].key & 0xFFFFFFFFu].push_back(n);
    }
    for (std::size_t m = 0; m < names.size(); ++m) {
        std::vector<std::uint32_t>& list = against[m];
        const auto other = [m, this](std::uint32_t n) {
            const std::uint64_t key = pairs_[n].key;
            return (key >> 32) == m ? key & 0xFFFFFFFFu : key >> 32;
        };
        std::sort(list.begin(), list.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return other(a) < other(b); });
        for (std::uint32_t n : list) {
            const Pair& p = pairs_[n];
            ConflictOpponent opponent;
            opponent.name = names[other(n)];
            opponent.wins = (p.key >> 32) == m;
            opponent.files = p.files;
            opponent.examples = examples_[p.examples];
            mods[m].opponents.push_back(std::move(opponent));
        }
    }
    std::erase_if(mods, [](const ModConflictEntry& entry) { return entry.wins == 0 && entry.loses == 0; });
    const bool complete = pairSteps_ <= ModConflicts::kPairSteps;
    pairSteps_ = 0;
    nodes_.clear();
    roots_.clear();
    lastNode_.clear();
    chainSlot_.clear();
    chains_.clear();
    againstSlot_.clear();
    against_.clear();
    pairs_.clear();
    examples_.clear();
    return std::make_unique<ModConflicts>(std::move(mods), complete);
}

}  // namespace qk

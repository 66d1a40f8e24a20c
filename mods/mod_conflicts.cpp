/*
 * Turns a top-down walk over the mods' files into per-mod conflict lists. For each record a chain
 * of later providers is kept, and every new provider is paired with all the earlier ones, so the
 * walk order alone decides who wins. Pairs sit in one vector with a hash table of positions beside
 * it, both keyed by the two mod numbers. The last step swaps numbers for names and hands over a
 * name-sorted result that is searched by bisection.
 */
#include "mods/mod_conflicts.h"

#include <algorithm>

namespace qk {

ModConflicts::ModConflicts(std::vector<ModConflictEntry> mods) : mods_(std::move(mods)) {
    std::sort(mods_.begin(), mods_.end(),
              [](const ModConflictEntry& a, const ModConflictEntry& b) { return a.name < b.name; });
}

const ModConflictEntry* ModConflicts::find(std::string_view name) const noexcept {
    // Lands on the first name not less than the wanted one, which may be a different mod or the
    // end, hence both checks below. The pointer returned points into mods_.
    auto it =
        std::lower_bound(mods_.begin(), mods_.end(), name,
                         [](const ModConflictEntry& entry, std::string_view n) { return entry.name < n; });
    return it != mods_.end() && it->name == name ? &*it : nullptr;
}

void ConflictCounter::provided(std::uint32_t mod) {
    // The position in owner_ is the record number, so this must run once per record, in record
    // order.
    owner_.push_back(mod);
    lastLink_.push_back(kNone);
}

std::uint32_t& ConflictCounter::tally(std::vector<std::uint32_t>& counts, std::uint32_t mod) {
    if (counts.size() <= mod) counts.resize(mod + 1, 0);
    return counts[mod];
}

void ConflictCounter::taken(std::size_t record, std::uint32_t mod, std::string_view key) {
    const std::uint32_t last = lastLink_[record];
    const std::uint32_t lowest = last == kNone ? owner_[record] : links_[last].mod;
    // A link inside a mod can lead to a file of the same mod: one mod never conflicts with itself.
    if (lowest == mod) return;
    // Every earlier provider wins this file from the new one; only the lowest of them had no lower one yet.
    ++tally(wins_, lowest);
    // With mods 0, 2 and 5 sharing a file, 2 loses to 0, then 5 loses once while 2 gains its win;
    // 0 is not counted again, but pairs 0-5 and 2-5 both are.
    ++tally(loses_, mod);
    for (std::uint32_t l = last;; l = links_[l].previous) {
        const std::uint32_t winner = l == kNone ? owner_[record] : links_[l].mod;
        Pair& p = pair(winner, mod);
        ++p.files;
        // The count already includes this file, so files 1 to 3 store their key and the fourth is
        // only counted.
        if (p.files <= ModConflicts::kExampleKeys) {
            if (p.examples == kNone) {
                p.examples = static_cast<std::uint32_t>(examples_.size());
                examples_.emplace_back();
            }
            examples_[p.examples].emplace_back(key);
        }
        if (l == kNone) break;
    }
    // Added after the loop, so the new mod is not paired with itself.
    links_.push_back(Link{mod, last});
    lastLink_[record] = static_cast<std::uint32_t>(links_.size() - 1);
}

ConflictCounter::Pair& ConflictCounter::pair(std::uint32_t winner, std::uint32_t loser) {
    const std::uint64_t key = (static_cast<std::uint64_t>(winner) << 32) | loser;
    // Keeps the table at most half full, so probing always reaches an empty slot: 256 slots hold
    // 128 pairs.
    if ((pairs_.size() + 1) * 2 > pairTable_.size()) growPairs();
    const std::size_t mask = pairTable_.size() - 1;
    std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask;
    for (; pairTable_[i] != 0; i = (i + 1) & mask) {
        Pair& p = pairs_[pairTable_[i] - 1];
        if (p.key == key) return p;
    }
    pairs_.push_back(Pair{key, 0, kNone});
    // Stored one higher than the position, since 0 marks an empty slot.
    pairTable_[i] = static_cast<std::uint32_t>(pairs_.size());
    return pairs_.back();
}

void ConflictCounter::growPairs() {
    // The size stays a power of two, which the mask relies on.
    std::vector<std::uint32_t> bigger(pairTable_.empty() ? 256 : pairTable_.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t n = 0; n < pairs_.size(); ++n) {
        std::size_t i = (pairs_[n].key * 0x9E3779B97F4A7C15ull) >> 20 & mask;
        while (bigger[i] != 0) i = (i + 1) & mask;
        bigger[i] = static_cast<std::uint32_t>(n + 1);
    }
    pairTable_.swap(bigger);
}

std::unique_ptr<ModConflicts> ConflictCounter::finish(const std::vector<std::string_view>& names) {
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
            // Copied, not moved: the pair is visited again from the other mod's side.
            if (p.examples != kNone) opponent.examples = examples_[p.examples];
            mods[m].opponents.push_back(std::move(opponent));
        }
    }
    // Positions equal mod numbers until here, so this must follow the loop.
    std::erase_if(mods, [](const ModConflictEntry& entry) { return entry.opponents.empty(); });
    owner_.clear();
    lastLink_.clear();
    links_.clear();
    pairs_.clear();
    pairTable_.clear();
    examples_.clear();
    return std::make_unique<ModConflicts>(std::move(mods));
}

}  // namespace qk

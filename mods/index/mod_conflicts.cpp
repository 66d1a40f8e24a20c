/*
 * Answers questions about files that several enabled mods provide. The stored counts run parallel
 * to the catalog's mods, so a mod's position there selects its counts, and the shared catalog
 * pointer keeps names and positions alive. ConflictCounter hands its counts over once the index is
 * built, while describeConflicts() leaves them alone and compares one mod's keys with the other
 * mods' files afresh.
 */
#include "mods/index/mod_conflicts.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "mods/index/mod_catalog.h"

namespace qk {

ModConflicts::ModConflicts(std::shared_ptr<const ModCatalog> catalog, std::vector<ConflictCount> counts)
    : catalog_(std::move(catalog)), counts_(std::move(counts)) {}

std::optional<ConflictCount> ModConflicts::find(std::string_view name) const noexcept {
    const ModCatalog::Mod* mod = catalog_->find(name);
    if (mod == nullptr) return std::nullopt;
    const ConflictCount count = counts_[static_cast<std::size_t>(mod - catalog_->mods().data())];
    if (count.wins == 0 && count.loses == 0) return std::nullopt;
    return count;
}

std::vector<ModConflictEntry> ModConflicts::mods() const {
    std::vector<ModConflictEntry> mods;
    for (std::size_t n = 0; n < counts_.size(); ++n) {
        if (counts_[n].wins == 0 && counts_[n].loses == 0) continue;
        mods.push_back({catalog_->mods()[n].name, counts_[n].wins, counts_[n].loses, {}});
    }
    std::sort(mods.begin(), mods.end(),
              [](const ModConflictEntry& a, const ModConflictEntry& b) { return a.name < b.name; });
    return mods;
}

std::size_t ModConflicts::memoryBytes() const noexcept {
    return sizeof(*this) + counts_.capacity() * sizeof(ConflictCount);
}

// Moves the counts out, so a counter serves one build only; `catalog` must be the one whose mods
// it numbered.
std::unique_ptr<ModConflicts> ConflictCounter::finish(std::shared_ptr<const ModCatalog> catalog) {
    lowest_.clear();
    return std::make_unique<ModConflicts>(std::move(catalog), std::move(counts_));
}

ModConflictEntry describeConflicts(const ModList& mods, const ModCatalog& catalog, std::string_view name) {
    ModConflictEntry result;
    result.name = name;
    // The enabled mods that gave files, top first: the order an index is built in.
    std::vector<const ModCatalog::Mod*> order;
    // mods.size() means "not found": a real position is below it, as `order` then holds only
    // entries that came earlier in the list.
    std::size_t self = mods.size();
    for (const ModEntry& mod : mods) {
        if (!mod.enabled) continue;
        const ModCatalog::Mod* entry = catalog.find(mod.name);
        if (entry == nullptr || !entry->found) continue;
        if (mod.name == name && self == mods.size()) self = order.size();
        order.push_back(entry);
    }
    if (self == mods.size()) return result;

    // Per key of this mod: whether a mod above it provides it too (lost) and one below it (won), and the last
    // other mod met with it (a link can give one mod the same key twice).
    struct Mark {
        bool lost = false;
        bool won = false;
        std::size_t lastMod = SIZE_MAX;
    };
    // The keys are views into the catalog's text, so nothing is copied; a key the mod holds twice
    // gets one mark.
    std::unordered_map<std::string_view, Mark> own;
    for (const ModCatalog::File& file : catalog.files(*order[self])) own.emplace(catalog.key(file), Mark{});
    for (std::size_t n = 0; n < order.size(); ++n) {
        if (n == self) continue;
        ConflictOpponent opponent;
        for (const ModCatalog::File& file : catalog.files(*order[n])) {
            const std::string_view key = catalog.key(file);
            const auto mine = own.find(key);
            // Counts a key once per opponent, even when that mod lists it twice; the initial
            // SIZE_MAX matches no position.
            if (mine == own.end() || mine->second.lastMod == n) continue;
            mine->second.lastMod = n;
            (self < n ? mine->second.won : mine->second.lost) = true;
            if (++opponent.files <= kConflictExampleKeys) opponent.examples.emplace_back(key);
        }
        if (opponent.files == 0) continue;
        opponent.name = order[n]->name;
        opponent.wins = self < n;
        result.opponents.push_back(std::move(opponent));
    }
    // Totals go by key, not by opponent: a top mod sharing one key with two lower mods lists two
    // opponents but has wins = 1.
    for (const auto& [key, mark] : own) {
        result.wins += mark.won ? 1 : 0;
        result.loses += mark.lost ? 1 : 0;
    }
    return result;
}

}  // namespace qk

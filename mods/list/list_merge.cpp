/*
 * Pairs each edited entry with a reloaded one by name and occurrence, then appends the reloaded
 * entries left unpaired. Looking positions up in a map spares a search of the reload for each
 * entry.
 */
#include "mods/list/list_merge.h"

#include <cstddef>
#include <unordered_map>

namespace qk {

namespace {

// Position of each entry of `list` keyed by its name and its occurrence of that name (0 for the first).
struct Occurrences {
    std::unordered_map<std::string, std::vector<std::size_t>> at;

    explicit Occurrences(const ModList& list) {
        // Positions go in ascending, so the n-th element is the n-th occurrence: A, B, A gives A
        // the positions 0 and 2.
        for (std::size_t i = 0; i < list.size(); ++i) at[list[i].name].push_back(i);
    }
    [[nodiscard]] const std::vector<std::size_t>* find(const std::string& name) const {
        const auto it = at.find(name);
        return it == at.end() ? nullptr : &it->second;
    }
};

}  // namespace

ModList mergeEditsIntoReload(const ModList& base, const ModList& edited, const ModList& reloaded,
                             const std::vector<ModRename>& renames) {
    if (edited == base) return reloaded;
    std::unordered_map<std::string, std::string> renamed(renames.begin(), renames.end());
    const Occurrences inReload(reloaded);
    std::vector<bool> taken(reloaded.size(), false);
    std::unordered_map<std::string, std::size_t> seen;

    ModList merged;
    merged.reserve(reloaded.size());
    for (const ModEntry& entry : edited) {
        const auto newName = renamed.find(entry.name);
        const std::string& name = newName == renamed.end() ? entry.name : newName->second;
        // Counted under the new name, so old and new spellings share one count: with a renamed to
        // A, the entries a, A are occurrences 0 and 1, and a reload holding one A drops the
        // second.
        const std::size_t occurrence = seen[name]++;
        const std::vector<std::size_t>* places = inReload.find(name);
        if (places == nullptr || occurrence >= places->size()) continue;  // the reload dropped it
        const std::size_t place = (*places)[occurrence];
        taken[place] = true;
        merged.push_back(ModEntry{reloaded[place].name, entry.enabled});
    }
    // Edits B, A on a reload of A, C, B give B, A, C.
    for (std::size_t i = 0; i < reloaded.size(); ++i)
        if (!taken[i]) merged.push_back(reloaded[i]);
    return merged;
}

}  // namespace qk

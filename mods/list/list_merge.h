#pragma once
// Joins the list that a background reload built with the edits the player made to the shown list meanwhile.
#include <string>
#include <utility>
#include <vector>

#include "settings/mod_entry.h"

namespace qk {

/// A saved name the reload gave the folder's new spelling (the player renamed the folder in letter case).
using ModRename = std::pair<std::string, std::string>;  // old, new

/// The list to publish after a background reload.
/// `base`: the shown list when the reload started; `edited`: the shown list now (the same entries, reordered
/// and switched by the player); `reloaded`: what the reload made of `base` (entries dropped, renamed by
/// `renames`, new ones appended). Entries of `reloaded` that the player's list holds take the player's order
/// and switch; the n-th entry of a name matches the n-th of the same name. Entries new to the reload follow
/// in the reload's order; entries the reload dropped stay dropped. With no edits the result is `reloaded`.
[[nodiscard]] ModList mergeEditsIntoReload(const ModList& base, const ModList& edited,
                                           const ModList& reloaded, const std::vector<ModRename>& renames);

}  // namespace qk

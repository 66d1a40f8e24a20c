#pragma once
// One mod of the player's ordered list; the settings file stores the list, the mod manager owns it.
#include <string>
#include <vector>

namespace qk {

/// A mod: its folder name directly under the mods root (narrow text) and whether its files are used.
struct ModEntry {
    std::string name;
    bool enabled = true;

    friend bool operator==(const ModEntry&, const ModEntry&) = default;
};

/// The ordered mod list; position 0 is the top of the list and wins over every entry below it.
using ModList = std::vector<ModEntry>;

}  // namespace qk

#pragma once
// A warning about a name in the mods tree is told once per run: every reload walks the tree again, and a
// folder the player has not renamed yet would otherwise fill the log with the same line at each.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qk {

class NameWarnings {
public:
    /// True the first time a warning of `kind` about `name` is asked for, false ever after. Any thread.
    [[nodiscard]] bool firstTime(std::string_view kind, const std::filesystem::path& name);

private:
    std::mutex lock_;
    std::unordered_set<std::string> told_;
};

/// The run's one record of the names warned about.
[[nodiscard]] NameWarnings& nameWarnings();

}  // namespace qk

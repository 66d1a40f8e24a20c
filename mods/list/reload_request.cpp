/*
 * Decides from its arguments alone whether a folder change merits a reload, and joins changes into
 * one log phrase.
 */
#include "mods/list/reload_request.h"

namespace qk {

bool asksForReload(const FolderChange& change, bool listed,
                   std::chrono::steady_clock::time_point lastListing) noexcept {
    // A change stamped exactly when the listing began still asks, as the listing may have missed
    // it.
    if (change.seen < lastListing) return false;
    return change.kind != FolderChange::Kind::folderRemoved || listed;
}

std::string describeCauses(const std::vector<FolderChange>& causes, std::size_t named) {
    std::string line;
    for (std::size_t i = 0; i < causes.size() && i < named; ++i) {
        if (i != 0) line += ", ";
        line += describeChange(causes[i]);
    }
    // 23 causes with `named` 20 end in "and 3 more"; the test keeps the unsigned subtraction from
    // wrapping.
    if (causes.size() > named) {
        line += " and ";
        line += std::to_string(causes.size() - named);
        line += " more";
    }
    return line;
}

}  // namespace qk

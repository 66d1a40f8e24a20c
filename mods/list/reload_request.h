#pragma once
// Which of the changes the folder watch reported ask for an automatic reload, and the log line that says
// why one runs, on values alone.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "mods/list/watch_events.h"

namespace qk {

/// Whether `change` asks for a reload: not when the last reload's listing of the mods root began after the
/// watch saw it (an archive a manual reload unpacked), nor for a folder gone that the list does not name.
/// `listed`: the list names the change's folder.
[[nodiscard]] bool asksForReload(const FolderChange& change, bool listed,
                                 std::chrono::steady_clock::time_point lastListing) noexcept;

/// Names given in one "Automatic reload:" line; a storm of 2,000 folders is told as these and a count.
inline constexpr std::size_t kCausesNamed = 20;

/// The causes of an automatic reload for its log line: "Winter Maps.zip was added, folder Beta was removed",
/// the first `named` of them and then "and N more".
[[nodiscard]] std::string describeCauses(const std::vector<FolderChange>& causes,
                                         std::size_t named = kCausesNamed);

}  // namespace qk

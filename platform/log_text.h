#pragma once
// Names from outside (archive entries, saved mod names, folder and file names) reach the log inside
// lines of our own. A CR or LF in such a name would start a line that looks like ours, with any time and
// level, so every such name goes through printable() before it is logged.
#include <filesystem>
#include <string>
#include <string_view>

namespace qk {

/// `text` with every control character (below 0x20, and 0x7F) written as \xNN. Everything else, non-ASCII
/// bytes included, is kept as it is.
[[nodiscard]] std::string printable(std::string_view text);

/// The narrow form of a path (see toNarrowLossy), made printable.
[[nodiscard]] std::string printablePath(const std::filesystem::path& path);

}  // namespace qk

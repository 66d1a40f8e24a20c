#pragma once
// Replacing a file in one step, so a crash or a full disk in the middle of a write never leaves a player's
// file truncated: the new bytes go to a temporary file beside it, which then takes the old file's place.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qk {

/// What writeFileSafely did.
struct FileSave {
    /// Empty when the file holds the new bytes.
    std::error_code error;
    /// The file that was written or tried: `target`, or the file a link at `target` finally leads to.
    std::filesystem::path written;
    /// The bytes went into the file itself instead of replacing it: it has more than one name (hard links)
    /// that must all keep seeing it, or the replace was refused (see replaceError).
    bool inPlace = false;
    /// Why the replace was refused, when it was (another program holds the file without sharing deletion).
    std::error_code replaceError;
    /// Set when the write in place failed after it may have changed the file: the whole new bytes are in
    /// this temporary file beside it, which the next successful write removes.
    std::filesystem::path keptCopy;
};

/// Writes `bytes` (exactly, no newline translation) to `target` so that it holds either its old bytes or the
/// whole new ones:
/// - a link at `target` is followed, and the file it finally leads to is written, not the link replaced;
/// - the bytes go to a temporary file beside that file first, which then replaces it atomically;
/// - when the replace is refused, or the file has other names, the same bytes are written into the file
///   itself: its new size is reserved before any old byte is overwritten, and the temporary copy stays
///   until that write has succeeded.
/// A read-only target is refused and left untouched.
[[nodiscard]] FileSave writeFileSafely(const std::filesystem::path& target, std::string_view bytes) noexcept;

/// The file that `path` finally leads to when it is itself a link (a linked folder on the way is left as
/// it is); `path` when it is none or cannot be resolved.
[[nodiscard]] std::filesystem::path finalLinkTarget(const std::filesystem::path& path);

}  // namespace qk

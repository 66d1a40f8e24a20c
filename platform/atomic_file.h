#pragma once
// Replacing a file in one step, so a crash or a full disk in the middle of a write never leaves a player's
// file truncated: the new bytes go to a temporary file beside it, which then takes the old file's place.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qk {

/// Writes `bytes` (exactly, no newline translation) to `target` through a temporary file beside it and an
/// atomic replace. A read-only target is refused, as are targets another process holds without sharing
/// deletion (Windows). Returns the cause on failure; the old file is then untouched.
[[nodiscard]] std::error_code writeFileAtomically(const std::filesystem::path& target,
                                                  std::string_view bytes) noexcept;

}  // namespace qk

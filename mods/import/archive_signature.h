#pragma once
// Which archive format a file holds, from its first bytes. Players rename archives, and download sites hand
// out a 7z named .zip: the file's own signature decides which reader opens it, the extension only when the
// bytes name no format (a self-extracting archive begins with its program, which the readers look past).
#include <cstdint>
#include <filesystem>
#include <span>

#include "mods/mod_names.h"

namespace qk {

/// The format whose signature `head` (a file's first bytes) begins with, or none.
[[nodiscard]] ArchiveFormat formatBySignature(std::span<const std::uint8_t> head) noexcept;

/// The format the file's first bytes name, or none (also when it cannot be read).
[[nodiscard]] ArchiveFormat formatOfFile(const std::filesystem::path& file) noexcept;

/// The format "7z", "RAR" or "zip", as a player calls it.
[[nodiscard]] const char* formatName(ArchiveFormat format) noexcept;

}  // namespace qk

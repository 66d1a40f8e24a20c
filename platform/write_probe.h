#pragma once
// Whether another program still has a file open for writing, as a copy in progress does.
#include <filesystem>

namespace qk {

/// True when the file exists but cannot be opened for reading while refusing to share writing: some program
/// holds it open to write (or shares nothing at all). Reading it now could take a half-written file. Always
/// false where the file system has no sharing modes.
[[nodiscard]] bool heldByAnotherProgram(const std::filesystem::path& file) noexcept;

}  // namespace qk

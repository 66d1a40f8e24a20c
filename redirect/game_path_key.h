#pragma once
// Turns the game's own file paths into the keys under which mods provide files.
#include <cstddef>
#include <string_view>

namespace qk {

/// Capacity of the key buffer each file detour keeps on its stack; keys are at most one byte shorter.
inline constexpr std::size_t kGamePathKeyCapacity = 512;

/// Builds the key for a game path: "Data" followed by what comes after the path's first whole "Data" or
/// "packs" component (whichever begins earlier), with every '\' written as '/'. The key is written into
/// `buffer` and returned as a view of it. Returns an empty view when the path has neither component or
/// the key would not be shorter than `capacity`; the buffer's content is then unspecified.
[[nodiscard]] std::string_view makeGamePathKey(std::string_view path, char* buffer,
                                               std::size_t capacity) noexcept;

}  // namespace qk

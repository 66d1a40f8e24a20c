#pragma once
// The decision each file detour makes: hand the game a mod's file in place of its own, or let the call
// through untouched.
#include <cstddef>
#include <span>
#include <string_view>

#include "mods/index/published_index.h"
#include "redirect/game_path_key.h"
#include "redirect/game_path_name.h"
#include "redirect/short_folder_cache.h"

namespace qk {

/// Longest narrow replacement path, in bytes without its NUL, that is handed to the game.
inline constexpr std::size_t kMaxRedirectedPathBytes = 510;

/// The two buffers a detour keeps on its own stack for one call.
struct RedirectBuffers {
    char key[kGamePathKeyCapacity];
    char path[kMaxRedirectedPathBytes + 2];
};

/// Names the file a lookup found for the game into `out`, as nameForGame does: with the narrow form the
/// index made at its build when that is valid in the code page of now (a copy), else by converting the path.
/// The same name and bytes either way. Allocates nothing.
[[nodiscard]] NamedGamePath nameFoundFileForGame(const IndexLookup& found, std::span<char> out,
                                                 ShortFolderCache& folders) noexcept;

/// The path to pass on for a game call naming `path`: `buffers.path`, holding the narrow path of the
/// file that the top enabled mod provides for the path's key (its short path when its own has characters
/// outside the code page), or `path` itself (the very pointer) when the path is null, has no key, no mod
/// provides it, there is no mod manager, the replacement's narrow path is longer than
/// kMaxRedirectedPathBytes (then logged as "Path too long in `function`!"), or no path in the code page
/// names it (then logged once per file). Allocates nothing on the way through; never throws.
[[nodiscard]] const char* redirectGamePath(const char* path, RedirectBuffers& buffers,
                                           std::string_view function) noexcept;

}  // namespace qk

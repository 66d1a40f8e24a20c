#pragma once
// The narrow path under which the game can open a mod's file. The game's functions take text in the narrow
// code page; a path with a character outside it would reach the game with the default character in its place
// and name no file, so such a file is named by its short (8.3) path, which is ASCII where the volume keeps
// short names.
#include <cstddef>
#include <span>

#include "platform/narrow_text.h"

namespace qk {

/// How a mod file was named for the game.
enum class GamePathName {
    fullPath,    ///< its own path, exactly
    shortPath,   ///< its short path, since its own path has characters outside the code page
    tooLong,     ///< the path that would name it does not fit the game's buffer
    unnameable,  ///< no path in the code page names it
};

struct NamedGamePath {
    GamePathName name;
    std::size_t length;  ///< bytes written without the NUL, or needed (tooLong); 0 when unnameable
};

/// Longest short path looked at, in characters: each becomes at least one narrow byte, so a longer one could
/// not fit the game's buffer anyway.
inline constexpr std::size_t kShortPathCapacity = 512;

/// The platform's two steps behind the choice, so the choice can be driven with made-up code pages.
struct SystemPathNaming {
    /// See toNarrowExactInto.
    static NarrowResult narrow(PathView text, std::span<char> out) noexcept {
        return toNarrowExactInto(text, out);
    }
    /// Writes the short form of the NUL-terminated path `file` into `out`, NUL-terminated. Returns its length
    /// without the NUL, a length of at least out.size() when `out` cannot hold it, or 0 when it has none (the
    /// file is gone, or the platform keeps no short names). Allocates nothing.
    static std::size_t shortPath(PathView file, std::span<PathChar> out) noexcept;
};

/// The fallback of nameForGame, kept out of line so the common call carries none of its stack.
template <typename Naming>
[[gnu::noinline]] NamedGamePath nameByShortPath(PathView file, std::span<char> out,
                                                const Naming& naming) noexcept {
    PathChar shortBuffer[kShortPathCapacity];
    const std::size_t shortLength = naming.shortPath(file, shortBuffer);
    if (shortLength == 0) return {GamePathName::unnameable, 0};
    // Short names are ASCII where the platform makes them, so characters count as bytes.
    if (shortLength >= kShortPathCapacity) return {GamePathName::tooLong, shortLength};
    const NarrowResult brief = naming.narrow(PathView(shortBuffer, shortLength), out);
    switch (brief.fit) {
        case NarrowFit::exact:
            return {GamePathName::shortPath, brief.length};
        case NarrowFit::tooLong:
            return {GamePathName::tooLong, brief.length};
        case NarrowFit::inexact:
            break;
    }
    return {GamePathName::unnameable, 0};
}

/// Writes into `out` the narrow path that names `file` (NUL-terminated) for the game: its own path when the
/// code page holds it exactly, else its short path when that is exact. Allocates nothing.
template <typename Naming = SystemPathNaming>
[[nodiscard]] NamedGamePath nameForGame(PathView file, std::span<char> out,
                                        const Naming& naming = {}) noexcept {
    const NarrowResult full = naming.narrow(file, out);
    if (full.fit == NarrowFit::exact) return {GamePathName::fullPath, full.length};
    // A path the code page holds keeps the rule for long paths, even where a short one would fit: the game
    // keeps its own file.
    if (full.fit == NarrowFit::tooLong) return {GamePathName::tooLong, full.length};
    return nameByShortPath(file, out, naming);
}

}  // namespace qk

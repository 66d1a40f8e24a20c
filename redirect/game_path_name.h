#pragma once
// The narrow path under which the game can open a mod's file. The game's functions take text in the narrow
// code page; a path with a character outside it would reach the game with the default character in its place
// and name no file, so such a file is named by a short (8.3) path: the names that hold such characters are
// written in their short forms, which are ASCII where the volume keeps short names.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/narrow_text.h"
#include "redirect/short_folder_cache.h"

namespace qk {

/// How a mod file was named for the game.
enum class GamePathName {
    fullPath,    ///< its own path, exactly
    shortPath,   ///< a short path, since its own path has characters outside the code page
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

namespace detail {

// True for the code units of the platform's separators.
inline bool isSeparator(PathChar c) noexcept {
    return c == PathChar('/') || c == PathChar('\\');
}

// The short path of the whole NUL-terminated `file`, made narrow into `out`.
template <typename Naming>
NamedGamePath nameWholeByShortPath(PathView file, std::span<char> out, const Naming& naming) noexcept {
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

}  // namespace detail

/// The fallback of nameForGame, kept out of line so the common call carries none of its stack. Only the
/// folder up to the last name with a character beyond ASCII is shortened (its short form kept in `folders`);
/// the ASCII rest is copied as it is.
template <typename Naming>
[[gnu::noinline]] NamedGamePath nameByShortPath(PathView file, std::span<char> out, ShortFolderCache& folders,
                                                const Naming& naming) noexcept {
    std::size_t split = file.size();
    while (split > 0 && static_cast<std::make_unsigned_t<PathChar>>(file[split - 1]) < 0x80) --split;
    while (split < file.size() && !detail::isSeparator(file[split])) ++split;
    const PathView folder = file.substr(0, split);
    const PathView rest = file.substr(split);
    if (folder.empty() || rest.empty() || folder.size() >= kShortPathCapacity)
        return detail::nameWholeByShortPath(file, out, naming);

    std::size_t length;
    if (const auto kept = folders.find(folder, out)) {
        length = *kept;
    } else {
        PathChar folderBuffer[kShortPathCapacity];  // the call wants it NUL-terminated
        std::copy(folder.begin(), folder.end(), folderBuffer);
        folderBuffer[folder.size()] = PathChar{};
        const NamedGamePath named =
            detail::nameWholeByShortPath(PathView(folderBuffer, folder.size()), out, naming);
        if (named.name != GamePathName::shortPath) {
            return {named.name, named.name == GamePathName::tooLong ? named.length + rest.size() : 0};
        }
        length = named.length;
        folders.keep(folder, std::string_view(out.data(), length));
    }
    if (length + rest.size() + 1 > out.size()) return {GamePathName::tooLong, length + rest.size()};
    for (const PathChar c : rest) out[length++] = static_cast<char>(c);
    out[length] = '\0';
    return {GamePathName::shortPath, length};
}

/// Writes into `out` the narrow path that names `file` (NUL-terminated) for the game: its own path when the
/// code page holds it exactly, else a short path when that is exact. Allocates nothing.
template <typename Naming = SystemPathNaming>
[[nodiscard]] NamedGamePath nameForGame(PathView file, std::span<char> out, ShortFolderCache& folders,
                                        const Naming& naming = {}) noexcept {
    const NarrowResult full = naming.narrow(file, out);
    if (full.fit == NarrowFit::exact) return {GamePathName::fullPath, full.length};
    // A path the code page holds keeps the rule for long paths, even where a short one would fit: the game
    // keeps its own file.
    if (full.fit == NarrowFit::tooLong) return {GamePathName::tooLong, full.length};
    return nameByShortPath(file, out, folders, naming);
}

}  // namespace qk

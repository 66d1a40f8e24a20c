#pragma once
// Narrow text is how file and folder names travel through the system (mod names, archive names, the paths
// handed to the game). It uses the code page that the C runtime uses for narrow file-system paths, so a name
// turned narrow and back names the same file. Natively paths are narrow (UTF-8) already.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qk {

/// Character type of the file system's own paths (wchar_t on Windows, char elsewhere).
using PathChar = std::filesystem::path::value_type;
/// View of a path in the file system's own characters.
using PathView = std::basic_string_view<PathChar>;

/// The code page of narrow file-system text: 65001 when the C runtime's current locale uses UTF-8, else the
/// ANSI code page, or the OEM code page when the process switched the file APIs to OEM. 65001 natively.
[[nodiscard]] unsigned narrowCodePage() noexcept;

/// The narrow form of a path or name; empty optional when some character has no narrow form (the result
/// would name another file).
[[nodiscard]] std::optional<std::string> toNarrow(PathView text);
[[nodiscard]] inline std::optional<std::string> toNarrow(const std::filesystem::path& path) {
    return toNarrow(PathView(path.native()));
}

/// The narrow form for log lines: characters without a narrow form become the code page's default character.
[[nodiscard]] std::string toNarrowLossy(PathView text);
[[nodiscard]] inline std::string toNarrowLossy(const std::filesystem::path& path) {
    return toNarrowLossy(PathView(path.native()));
}

/// The path that narrow text names; empty optional when the bytes are not valid in the narrow code page.
[[nodiscard]] std::optional<std::filesystem::path> pathFromNarrow(std::string_view text);

/// Bytes that toNarrowInto writes for `text`, without the terminating NUL. Allocates nothing.
[[nodiscard]] std::size_t narrowLength(PathView text) noexcept;

/// Writes the narrow form of `text` into `out`, NUL-terminated; a character without a narrow form becomes
/// the code page's default character. Returns the bytes written without the NUL, or 0 when `out` cannot
/// hold them all (or `text` is empty). Allocates nothing, so the file detours can call it.
[[nodiscard]] std::size_t toNarrowInto(PathView text, std::span<char> out) noexcept;

/// How toNarrowExactInto turned out: `exact` wrote the whole narrow form; `tooLong` means every character has
/// a narrow form but the bytes do not fit; `inexact` means some character has none, so any narrow form would
/// name another file.
enum class NarrowFit { exact, tooLong, inexact };
struct NarrowResult {
    NarrowFit fit;
    std::size_t length;  // bytes written without the NUL (exact) or needed (tooLong); 0 when inexact
};

/// Writes the narrow form of `text` into `out`, NUL-terminated, only when every character has one and it
/// fits; otherwise `out` holds nothing of use. Allocates nothing, so the file detours can call it.
[[nodiscard]] NarrowResult toNarrowExactInto(PathView text, std::span<char> out) noexcept;

/// True when every character of `text` is ASCII. Allocates nothing.
[[nodiscard]] bool isAscii(PathView text) noexcept;

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;

}  // namespace qk

#pragma once
// The names of compression methods a player's archiver offers, for the line that says which one keeps an
// archive: a zip entry's method field, and the method libarchive names in its error text when a 7z or RAR
// reader meets one it cannot decode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qk {

/// A zip entry's compression method as archivers name it: 98 is "PPMd", 9 "Deflate64"; a number no archiver
/// names is "compression method <n>".
[[nodiscard]] std::string zipMethodName(std::uint16_t method);

/// The method named by libarchive's error text when its 7z or RAR reader cannot decode an entry ("Unknown
/// codec ID: 40109" is Deflate64); nothing for any other error (damage, memory, encryption).
[[nodiscard]] std::optional<std::string> methodInLibarchiveError(std::string_view error);

}  // namespace qk

#pragma once
// The version string and build stamp that the banner and the overlay show.
#include <string_view>

namespace qk {

/// "v2.4.0"; also the current version that the release check compares.
inline constexpr std::string_view kVersion = QK_VERSION_STRING;

/// The date and time of the build, as "Jul 19 2026" and "17:10:56". They come from the
/// compiler, which honours SOURCE_DATE_EPOCH, so a reproducible build stays reproducible.
inline constexpr std::string_view kBuildDate = __DATE__;
inline constexpr std::string_view kBuildTime = __TIME__;

}  // namespace qk

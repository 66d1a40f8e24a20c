#pragma once
// The start-up release check: asks the release service for the latest tag and tells
// the player when a newer release exists.
#include <string>

#include "platform/result.h"
#include "update/release_version.h"

namespace qk {

/// Owned by the Core; carries no data.
class ReleaseCheck {
public:
    /// The whole check: query, comparison with this build's version, log lines and,
    /// for a newer release, a modal notice box. Returns once the player has closed
    /// the box. Every failure ends in a log line; nothing is thrown.
    void run() noexcept;
};

/// The latest release's tag from the release service, or an empty string on any
/// failure (network, TLS, an empty or oversized body, an answer without a string
/// "tag_name"). Every handle it opens is closed before it returns.
[[nodiscard]] std::string fetchLatestTag() noexcept;

/// Why the latest release's version is not known.
enum class LatestVersionError {
    notFetched,   ///< no tag came back (logged as an error)
    notAVersion,  ///< the tag, which is logged, does not read as a version
};

/// The latest release's version, read from its tag.
[[nodiscard]] Result<Version, LatestVersionError> getLatestVersion();

}  // namespace qk

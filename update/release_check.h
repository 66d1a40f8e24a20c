#pragma once
// The start-up release check: asks the release service for the latest tag and tells
// the player when a newer release exists.
#include <string>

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

/// Fills `version` from the latest tag; false when the tag could not be fetched (logged
/// as an error) or not read as a version (only the tag is logged).
[[nodiscard]] bool getLatestVersion(Version& version);

}  // namespace qk

#pragma once
// Where the release check asks, and how long it waits: fixed when the module is built.
#include <cstdint>
#include <string>

namespace qk {

/// The release service's API host and port, and the time-out of each network step.
struct ReleaseEndpoint {
    std::wstring host;
    std::uint16_t port = 443;
    std::uint32_t timeoutMs = 10000;
};

/// The request path of the latest-release query.
inline constexpr const wchar_t* kLatestReleasePath = L"/repos/tamsel/quendakit/releases/latest";

/// The project's release page, named in the notice of a newer release.
[[nodiscard]] std::wstring releasePageAddress();

/// The endpoint of the build. Only the test build of the DLL lets the environment point
/// it at a local server (QK_TEST_RELEASE_HOST, QK_TEST_RELEASE_PORT) and shorten the
/// time-out (QK_TEST_RELEASE_TIMEOUT_MS); values that are not valid are ignored.
[[nodiscard]] ReleaseEndpoint releaseEndpoint();

}  // namespace qk

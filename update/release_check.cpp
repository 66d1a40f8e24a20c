#include "update/release_check.h"

#include <spdlog/spdlog.h>
#include <windows.h>
#include <winhttp.h>

#include <exception>

#include "base/process.h"
#include "base/version.h"
#include "platform/log_text.h"
#include "update/release_answer.h"
#include "update/release_endpoint.h"
#include "update/win_http_handle.h"

namespace qk {
namespace {

constexpr const wchar_t* kUserAgent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuendaKit/2.3";
constexpr const wchar_t* kAcceptHeader = L"Accept: application/vnd.github.v3+json\r\n";
constexpr const wchar_t* kNoticeTitle = L"QuendaKit Update Available";
// OK button, warning icon, brought to the foreground: the game window may sit on top.
constexpr UINT kNoticeFlags = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND;
constexpr DWORD kReadChunkSize = 4096;

// The body of the latest-release answer, or an empty string when the exchange failed
// or the answer outgrew kMaxReleaseBodySize.
std::string fetchReleaseBody(const ReleaseEndpoint& endpoint) {
    WinHttpHandle session(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {};

    const int timeout = static_cast<int>(endpoint.timeoutMs);
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    // The four time-outs above do not cover waiting for the answer's headers: that wait
    // has its own limit, 90 s by default on Windows and none at all under Wine, where a
    // server that accepts and stays silent would hold up the game's start for good.
    DWORD responseTimeout = endpoint.timeoutMs;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);

    WinHttpHandle connection(WinHttpConnect(session.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection) return {};

    WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"GET", kLatestReleasePath, nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE));
    if (!request) return {};

    WinHttpAddRequestHeaders(request.get(), kAcceptHeader, static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return {};

    // request, connection and session close on return, in that order.
    ReleaseBody body;
    char chunk[kReadChunkSize];
    DWORD got = 0;
    while (WinHttpReadData(request.get(), chunk, sizeof chunk, &got) && got > 0) {
        if (!body.append(std::string_view(chunk, got))) return {};
    }
    return body.text();
}

std::wstring noticeText() {
    return L"You are using an outdated version of QuendaKit.\n"
           L"\n"
           L"A newer version is available at:\n" +
           releasePageAddress() +
           L"\n"
           L"\n"
           L"The game will continue with the current version.";
}

}  // namespace

std::string fetchLatestTag() noexcept {
    try {
        const std::string body = fetchReleaseBody(releaseEndpoint());
        if (body.empty()) return {};
        return tagFromReleaseBody(body);
    } catch (...) {
        // Only allocation can fail here; the check then counts as not answered.
        return {};
    }
}

Result<Version, LatestVersionError> getLatestVersion() {
    const std::string tag = fetchLatestTag();
    if (tag.empty()) {
        spdlog::error("Failed to fetch latest version tag from GitHub");
        return Unexpected(LatestVersionError::notFetched);
    }
    spdlog::info("Latest version tag on GitHub: {}", printable(tag));
    Version version;
    if (!parseVersion(tag, version)) return Unexpected(LatestVersionError::notAVersion);
    return version;
}

void ReleaseCheck::run() noexcept {
    try {
        const auto latest = getLatestVersion();
        if (!latest) return;
        Version current;
        // kVersion is this build's own tag; a build with an unreadable one compares as 0.0.0.
        (void)parseVersion(kVersion, current);
        if (!isNewer(*latest, current)) {
            spdlog::info("You are using the latest version of QuendaKit!");
            return;
        }
        spdlog::warn("You are using an outdated version of QuendaKit!");
        MessageBoxW(findProcessWindow(), noticeText().c_str(), kNoticeTitle, kNoticeFlags);
    } catch (const std::exception& error) {
        spdlog::error("Release check failed: {}", error.what());
    } catch (...) {
        spdlog::error("Release check failed");
    }
}

}  // namespace qk

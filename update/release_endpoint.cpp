#include "update/release_endpoint.h"

#ifdef QK_TEST_BUILD
#include <cstdlib>
#include <string_view>
#endif

// The build passes these as narrow string literals; the HTTP service wants wide ones.
#define QK_WIDE_LITERAL_(text) L##text
#define QK_WIDE_LITERAL(text) QK_WIDE_LITERAL_(text)

namespace qk {
namespace {

#ifdef QK_TEST_BUILD
// A whole decimal number in [1, limit], or 0.
std::uint32_t environmentNumber(const char* name, std::uint32_t limit) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return 0;
    std::uint64_t number = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        number = number * 10 + static_cast<std::uint64_t>(*c - '0');
        if (number > limit) return 0;
    }
    return static_cast<std::uint32_t>(number);
}
#endif

}  // namespace

std::wstring releasePageAddress() {
    return QK_WIDE_LITERAL(QK_RELEASE_PAGE_ADDRESS);
}

ReleaseEndpoint releaseEndpoint() {
    ReleaseEndpoint endpoint;
    endpoint.host = QK_WIDE_LITERAL(QK_RELEASE_API_HOST);
    endpoint.port = QK_RELEASE_API_PORT;
#ifdef QK_TEST_BUILD
    if (const char* host = std::getenv("QK_TEST_RELEASE_HOST"); host != nullptr && *host != '\0') {
        // Test hosts are loopback names and addresses: plain ASCII.
        const std::string_view narrow(host);
        endpoint.host.assign(narrow.begin(), narrow.end());
    }
    if (const auto port = environmentNumber("QK_TEST_RELEASE_PORT", 65535); port != 0)
        endpoint.port = static_cast<std::uint16_t>(port);
    if (const auto timeout = environmentNumber("QK_TEST_RELEASE_TIMEOUT_MS", 600000); timeout != 0)
        endpoint.timeoutMs = timeout;
#endif
    return endpoint;
}

}  // namespace qk

#include "update/release_endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qk {
namespace {

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// The product must never be redirected by its environment: only the test build of
// the DLL reads these variables.
TEST(ReleaseEndpoint, ProductIgnoresTestEnvironment) {
    setEnvironment("QK_TEST_RELEASE_HOST", "127.0.0.1");
    setEnvironment("QK_TEST_RELEASE_PORT", "8443");
    setEnvironment("QK_TEST_RELEASE_TIMEOUT_MS", "100");
    const ReleaseEndpoint endpoint = releaseEndpoint();
    EXPECT_EQ(endpoint.host, L"api.github.com");
    EXPECT_EQ(endpoint.port, 443);
    EXPECT_EQ(endpoint.timeoutMs, 10000u);
    EXPECT_EQ(releasePageAddress(), L"https://github.com/tamsel/quendakit/releases");
}

}  // namespace
}  // namespace qk

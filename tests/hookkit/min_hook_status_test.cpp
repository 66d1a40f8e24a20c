#include <gtest/gtest.h>

#include <string>

#include "hookkit/min_hook.h"

namespace {

// Log lines print these names; callers compare the numbers with MinHook's.
TEST(MinHookStatus, NamesAndValues) {
    const struct {
        int value;
        const char* name;
    } cases[] = {
        {-1, "MH_UNKNOWN"},
        {0, "MH_OK"},
        {1, "MH_ERROR_ALREADY_INITIALIZED"},
        {2, "MH_ERROR_NOT_INITIALIZED"},
        {3, "MH_ERROR_ALREADY_CREATED"},
        {4, "MH_ERROR_NOT_CREATED"},
        {5, "MH_ERROR_ENABLED"},
        {6, "MH_ERROR_DISABLED"},
        {7, "MH_ERROR_NOT_EXECUTABLE"},
        {8, "MH_ERROR_UNSUPPORTED_FUNCTION"},
        {9, "MH_ERROR_MEMORY_ALLOC"},
        {10, "MH_ERROR_MEMORY_PROTECT"},
        {11, "MH_ERROR_MODULE_NOT_FOUND"},
        {12, "MH_ERROR_FUNCTION_NOT_FOUND"},
        {13, "(unknown)"},
        {-2, "(unknown)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(MH_StatusToString(static_cast<MH_STATUS>(c.value))), c.name) << c.value;
    }
    EXPECT_EQ(MH_ERROR_FUNCTION_NOT_FOUND, 12);
    EXPECT_EQ(MH_ALL_HOOKS, nullptr);
}

}  // namespace

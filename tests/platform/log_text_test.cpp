#include "platform/log_text.h"

#include <gtest/gtest.h>

namespace qk {
namespace {

TEST(Printable, ControlCharactersCannotStartALineOfTheirOwn) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    const Case cases[] = {
        {"Winter Maps", "Winter Maps"},
        {"a\r\n[12:00:00.000] [error] forged", "a\\x0D\\x0A[12:00:00.000] [error] forged"},
        {std::string_view("nul\0end", 7), "nul\\x00end"},
        {"tab\there\x7F", "tab\\x09here\\x7F"},
        {"\xD0\x9C\xD0\xBE\xD0\xB4", "\xD0\x9C\xD0\xBE\xD0\xB4"},  // non-ASCII bytes stay as they are
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace qk

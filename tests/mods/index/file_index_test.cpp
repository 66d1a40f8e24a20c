// The key folding every lookup runs, checked byte for byte against the plain rule at every length and
// position the sixteen-byte steps and the tail can meet.
#include "mods/index/file_index.h"

#include <gtest/gtest.h>

#include <string>

namespace qk {
namespace {

char folded(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '\\' ? '/' : c;
}

TEST(NormalizeKeyTest, FoldsCapitalsAndBackslashesAndNothingElse) {
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int value = 0; value < 256; ++value) {
            std::string key(length, 'M');
            for (std::size_t at = 0; at < length; at += 7) key[at] = static_cast<char>(value);
            std::string expected = key;
            for (char& c : expected) c = folded(c);
            std::string out(length, '\0');
            normalizeKeyInto(key, out.data());
            ASSERT_EQ(out, expected) << "length " << length << ", byte " << value;
            normalizeKeyInto(key, key.data());  // in place, as the index builder does
            ASSERT_EQ(key, expected) << "in place, length " << length << ", byte " << value;
        }
    }
}

}  // namespace
}  // namespace qk

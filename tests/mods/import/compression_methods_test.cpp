#include "mods/import/compression_methods.h"

#include <gtest/gtest.h>

namespace qk {
namespace {

// libarchive's words when its reader meets a method it cannot decode, beside those for damage, memory and
// encryption, which name none.
TEST(CompressionMethodsTest, MethodsNamedInLibarchiveErrors) {
    const struct {
        const char* error;
        std::optional<std::string> method;
    } rows[] = {
        // 7z: a codec it does not know, a filter before LZMA it does not know, a filter before another codec.
        {"Unknown codec ID: 40109", "Deflate64"},
        {"Unknown codec ID: 4F71101", "Zstandard"},
        {"Unexpected codec ID: A", "the ARM64 filter"},
        {"Unexpected codec ID: B", "the RISC-V filter"},
        {"Unsupported filter a for 40202", "the ARM64 filter"},
        {"Unsupported filter 3030501 for 30401", "the ARM filter"},
        {"Unknown codec ID: 7F0001", "7z method 7F0001"},
        {"Unsupported form of BCJ2 streams", "the BCJ2 filter in an unusual layout"},
        // RAR 4 and RAR 5.
        {"Unsupported compression method for RAR file.", "an unknown RAR method"},
        {"No support for RAR VM program filter", "a RAR filter program"},
        {"Parsing filters is unsupported.", "RAR filters inside PPMd data"},
        {"Compression method not supported: 0x6", "an unknown RAR 5 method"},
        {"Declared dictionary size is not supported.", "a RAR 5 dictionary larger than 64 MiB"},
        // Not a method.
        {"Unknown codec ID: ", std::nullopt},
        {"File CRC error", std::nullopt},
        {"Truncated RAR file data", std::nullopt},
        {"Lzma library error: Cannot allocate memory", std::nullopt},
        {"Crypto codec not supported yet (ID: 0x6F10701)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(methodInLibarchiveError(row.error), row.method) << row.error;
}

}  // namespace
}  // namespace qk

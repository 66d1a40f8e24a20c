#include "mods/import/compression_methods.h"

#include <charconv>

namespace qk {

namespace {

struct NamedMethod {
    std::uint64_t id;
    const char* name;
};

// 7z coders as 7-Zip's list of methods numbers them; the filters (branch converters, Delta) go before a codec
// in the same folder, under their short ids since 7-Zip 23 and their long ones before.
constexpr NamedMethod kSevenZipCoders[] = {
    {0x00, "Copy"},
    {0x03, "the Delta filter"},
    {0x04, "the x86 filter"},
    {0x03030103, "the x86 filter"},
    {0x05, "the PowerPC filter"},
    {0x03030205, "the PowerPC filter"},
    {0x06, "the IA-64 filter"},
    {0x03030401, "the IA-64 filter"},
    {0x07, "the ARM filter"},
    {0x03030501, "the ARM filter"},
    {0x08, "the ARM Thumb filter"},
    {0x03030701, "the ARM Thumb filter"},
    {0x09, "the SPARC filter"},
    {0x03030805, "the SPARC filter"},
    {0x0A, "the ARM64 filter"},
    {0x0B, "the RISC-V filter"},
    {0x0303011B, "the BCJ2 filter"},
    {0x21, "LZMA2"},
    {0x030101, "LZMA"},
    {0x030401, "PPMd"},
    {0x040108, "Deflate"},
    {0x040109, "Deflate64"},
    {0x040202, "BZip2"},
    {0x04F71101, "Zstandard"},
    {0x04F71102, "Brotli"},
    {0x04F71104, "LZ4"},
    {0x04F71105, "LZ5"},
    {0x04F71106, "Lizard"},
};

// A zip entry's method field, as the format's note numbers it.
constexpr NamedMethod kZipMethods[] = {
    {0, "Store"},
    {1, "Shrink"},
    {2, "Reduce"},
    {3, "Reduce"},
    {4, "Reduce"},
    {5, "Reduce"},
    {6, "Implode"},
    {8, "Deflate"},
    {9, "Deflate64"},
    {10, "PKWARE DCL Implode"},
    {12, "BZip2"},
    {14, "LZMA"},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77"},
    {93, "Zstandard"},
    {94, "MP3"},
    {95, "XZ"},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
};

template <std::size_t N>
const char* nameIn(const NamedMethod (&table)[N], std::uint64_t id) {
    for (const NamedMethod& method : table)
        if (method.id == id) return method.name;
    return nullptr;
}

std::string sevenZipCoderName(std::uint64_t id) {
    if (const char* name = nameIn(kSevenZipCoders, id)) return name;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    do {
        hex.insert(hex.begin(), kDigits[id & 0xF]);
        id >>= 4;
    } while (id != 0);
    return "7z method " + hex;
}

// The hexadecimal number that `text` begins with after `prefix`.
std::optional<std::uint64_t> hexAfter(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::string zipMethodName(std::uint16_t method) {
    if (const char* name = nameIn(kZipMethods, method)) return name;
    return "compression method " + std::to_string(method);
}

std::optional<std::string> methodInLibarchiveError(std::string_view error) {
    // 7z: a codec the reader does not know, a filter it knows only before LZMA, or BCJ2 in another layout.
    if (auto id = hexAfter(error, "Unknown codec ID: ")) return sevenZipCoderName(*id);
    if (auto id = hexAfter(error, "Unexpected codec ID: ")) return sevenZipCoderName(*id);
    if (auto id = hexAfter(error, "Unsupported filter ")) return sevenZipCoderName(*id);
    if (error.starts_with("Unsupported form of BCJ2 streams")) return "the BCJ2 filter in an unusual layout";
    // RAR 4: an unknown method byte, a filter program of the archiver's own, filters inside PPMd data.
    if (error.starts_with("Unsupported compression method for RAR file")) return "an unknown RAR method";
    if (error.starts_with("No support for RAR VM program filter")) return "a RAR filter program";
    if (error.starts_with("Parsing filters is unsupported")) return "RAR filters inside PPMd data";
    // RAR 5: an unknown method, or a dictionary past the reader's 64 MiB (WinRAR offers up to 1 GiB).
    if (error.starts_with("Compression method not supported")) return "an unknown RAR 5 method";
    if (error.starts_with("Declared dictionary size is not supported"))
        return "a RAR 5 dictionary larger than 64 MiB";
    return std::nullopt;
}

}  // namespace qk

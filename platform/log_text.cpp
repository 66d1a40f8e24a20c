/*
 * Escapes control characters byte by byte; the result is for reading, since a backslash already in
 * the text is not doubled.
 */
#include "platform/log_text.h"

#include "platform/narrow_text.h"

namespace qk {

std::string printable(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        out += "\\x";
        // High half first: an LF, 0x0A, comes out as \x0A.
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

std::string printablePath(const std::filesystem::path& path) {
    return printable(toNarrowLossy(path));
}

}  // namespace qk

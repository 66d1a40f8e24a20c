/*
 * Converts names between the file system's own characters and narrow text, with one set of
 * functions for Windows and one for other systems. On Windows each conversion asks
 * narrowCodePage() which code page applies. The strict conversions fail on a character with no
 * narrow form, while the lossy ones let a default character take its place. Elsewhere both forms
 * are the same bytes, which are copied without a check.
 */
#include "platform/narrow_text.h"

#include <cstring>
#include <type_traits>

#ifdef _WIN32
#include <locale.h>  // ___lc_codepage_func: the code page of the CRT's current locale
#include <windows.h>
#endif

namespace qk {

// Two passes that the compiler vectorises, rather than one that stops at the first other character.
bool isAscii(PathView text) noexcept {
    // The OR keeps each high bit seen: one 0xE9 among plain letters leaves a result of at least
    // 0x80. Empty text gives 0 and counts as ASCII.
    unsigned bits = 0;
    for (const PathChar c : text) bits |= static_cast<std::make_unsigned_t<PathChar>>(c);
    return bits < 0x80;
}

bool isValidUtf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        char32_t cp;
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
        // and 0xF5 upwards would pass U+10FFFF, so none of them may lead.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The bytes left include the lead: E2 82 at the end of the text leaves 2 with extra at 2,
        // and is refused before p[2] is read.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Two-byte forms need no overlong check here, as lead 0xC2 already starts at 0x80. E2 82
        // AC gives 0x2, 0x82, then 0x20AC and passes; E0 80 80 gives 0 and fails.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

#ifdef _WIN32

unsigned narrowCodePage() noexcept {
    if (___lc_codepage_func() == CP_UTF8) return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

namespace {

// UTF-8 refuses a default character; WC_ERR_INVALID_CHARS makes a lone surrogate an error instead.
DWORD wideFlags(unsigned codePage, bool strict) noexcept {
    if (codePage == CP_UTF8) return strict ? WC_ERR_INVALID_CHARS : 0;
    // Without this flag a lookalike could stand in for a missing character without usedDefault
    // being set, and the name would change unnoticed.
    return WC_NO_BEST_FIT_CHARS;
}

}  // namespace

std::optional<std::string> toNarrow(PathView text) {
    // The system call treats a length of 0 as an error, so empty text is answered first.
    if (text.empty()) return std::string();
    unsigned cp = narrowCodePage();
    DWORD flags = wideFlags(cp, true);
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultPtr = cp == CP_UTF8 ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                usedDefaultPtr);
    if (n <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        usedDefaultPtr);
    if (usedDefault) return std::nullopt;
    return out;
}

std::optional<std::filesystem::path> pathFromNarrow(std::string_view text) {
    if (text.empty()) return std::filesystem::path();
    unsigned cp = narrowCodePage();
    int n =
        MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

std::string toNarrowLossy(PathView text) {
    // One byte more for the NUL that toNarrowInto() writes; the resize cuts it off. If
    // narrowLength() gives 0, the one-byte buffer makes toNarrowInto() return 0 and the string
    // ends up empty.
    std::string out(narrowLength(text) + 1, '\0');
    out.resize(toNarrowInto(text, out));
    return out;
}

std::size_t narrowLength(PathView text) noexcept {
    if (text.empty()) return 0;
    unsigned cp = narrowCodePage();
    int n = WideCharToMultiByte(cp, wideFlags(cp, false), text.data(), static_cast<int>(text.size()), nullptr,
                                0, nullptr, nullptr);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t toNarrowInto(PathView text, std::span<char> out) noexcept {
    // A one-byte buffer would pass a capacity of 0, which asks for the needed size instead of
    // writing, and the NUL would then land beyond the buffer.
    if (text.empty() || out.size() < 2) return 0;
    unsigned cp = narrowCodePage();
    int n = WideCharToMultiByte(cp, wideFlags(cp, false), text.data(), static_cast<int>(text.size()),
                                out.data(), static_cast<int>(out.size() - 1), nullptr, nullptr);
    if (n <= 0) return 0;
    out[static_cast<std::size_t>(n)] = '\0';
    return static_cast<std::size_t>(n);
}

NarrowResult toNarrowExactInto(PathView text, std::span<char> out) noexcept {
    // Every code page picked here (ANSI, OEM, UTF-8) writes ASCII as itself, and paths are nearly always
    // ASCII: a copy is several times faster than the checked conversion below (under Wine above all).
    if (isAscii(text)) {
        if (out.size() < text.size() + 1) return {NarrowFit::tooLong, text.size()};
        for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i]);
        out[text.size()] = '\0';
        return {NarrowFit::exact, text.size()};
    }
    const unsigned cp = narrowCodePage();
    const DWORD flags = wideFlags(cp, true);
    // UTF-8 holds every character, so only a lone surrogate fails it; the flag is refused for that code page.
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultPtr = cp == CP_UTF8 ? nullptr : &usedDefault;
    const int size = static_cast<int>(text.size());
    if (out.size() >= 2) {
        const int n = WideCharToMultiByte(cp, flags, text.data(), size, out.data(),
                                          static_cast<int>(out.size() - 1), nullptr, usedDefaultPtr);
        if (n > 0) {
            if (usedDefault) return {NarrowFit::inexact, 0};
            out[static_cast<std::size_t>(n)] = '\0';
            return {NarrowFit::exact, static_cast<std::size_t>(n)};
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {NarrowFit::inexact, 0};
    }
    usedDefault = FALSE;
    // Measuring covers the whole text, so a character without a narrow form beyond the point where
    // the buffer ran out still gives inexact, not tooLong.
    const int needed = WideCharToMultiByte(cp, flags, text.data(), size, nullptr, 0, nullptr, usedDefaultPtr);
    if (needed <= 0 || usedDefault) return {NarrowFit::inexact, 0};
    return {NarrowFit::tooLong, static_cast<std::size_t>(needed)};
}

#else

unsigned narrowCodePage() noexcept {
    return 65001;
}

std::optional<std::string> toNarrow(PathView text) {
    return std::string(text);
}

std::string toNarrowLossy(PathView text) {
    return std::string(text);
}

std::optional<std::filesystem::path> pathFromNarrow(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::size_t narrowLength(PathView text) noexcept {
    return text.size();
}

std::size_t toNarrowInto(PathView text, std::span<char> out) noexcept {
    // All or nothing: when the bytes and the NUL do not fit together, out is left untouched.
    if (text.empty() || out.size() < text.size() + 1) return 0;
    std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = '\0';
    return text.size();
}

NarrowResult toNarrowExactInto(PathView text, std::span<char> out) noexcept {
    if (out.size() < text.size() + 1) return {NarrowFit::tooLong, text.size()};
    // An empty view may hold a null pointer, which memcpy does not accept even for 0 bytes.
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
    out[text.size()] = '\0';
    return {NarrowFit::exact, text.size()};
}

#endif

}  // namespace qk

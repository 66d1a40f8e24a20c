#include "mods/archive_names.h"

namespace qk {

namespace {

// Only ASCII letters are folded: every name compared here is ASCII.
PathChar lowerAscii(PathChar c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<PathChar>(c - 'A' + 'a') : c;
}

bool equalsFolded(PathView text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != static_cast<PathChar>(lower[i])) return false;
    return true;
}

PathView withoutTrailingDotsAndSpaces(PathView text) noexcept {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

bool isSuperscriptDigit(PathChar c) noexcept {
#ifdef _WIN32
    // Windows also opens COM1 to COM3 and LPT1 to LPT3 written with the Latin-1 superscript digits.
    return c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
#else
    (void)c;
    return false;
#endif
}

}  // namespace

bool isDeviceName(PathView component) noexcept {
    // Windows takes the part before the first dot, with trailing spaces dropped, as the device's name.
    PathView base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (equalsFolded(base, device)) return true;
    if (base.size() != 4) return false;
    const bool portPrefix = equalsFolded(base.substr(0, 3), "com") || equalsFolded(base.substr(0, 3), "lpt");
    const PathChar digit = base[3];
    return portPrefix && ((digit >= '0' && digit <= '9') || isSuperscriptDigit(digit));
}

bool isOwnFileName(PathView name) noexcept {
    name = withoutTrailingDotsAndSpaces(name);
    for (std::string_view own : kOwnFileNames) {
        if (own.ends_with('*')) {
            own.remove_suffix(1);
            if (name.size() >= own.size() && equalsFolded(name.substr(0, own.size()), own)) return true;
        } else if (equalsFolded(name, own)) {
            return true;
        }
    }
    return false;
}

}  // namespace qk

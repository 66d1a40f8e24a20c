#include "mods/mod_names.h"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

namespace {

constexpr std::string_view kData = "Data";

bool isSeparator(char c) noexcept {
    return c == '/' || c == '\\';
}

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

bool sameNameSeparatorsAlike(std::string_view name, std::string_view prefix) noexcept {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const bool bothSeparators = isSeparator(name[i]) && isSeparator(prefix[i]);
        if (name[i] != prefix[i] && !bothSeparators) return false;
    }
    return true;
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

std::basic_string<PathChar> caseFolded(PathView name) {
    std::basic_string<PathChar> folded(name);
#ifdef _WIN32
    if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
#else
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
#endif
    return folded;
}

bool containsCyrillic(PathView name) noexcept {
#ifdef _WIN32
    for (wchar_t u : name)
        if (u >= 0x0400 && u <= 0x04FF) return true;
#else
    // U+0400 to U+04FF are the two-byte UTF-8 sequences that start with 0xD0 to 0xD3.
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        auto lead = static_cast<unsigned char>(name[i]);
        auto next = static_cast<unsigned char>(name[i + 1]);
        if (lead >= 0xD0 && lead <= 0xD3 && (next & 0xC0) == 0x80) return true;
    }
#endif
    return false;
}

// A mod is one folder directly under the mods root. A saved name with a separator, a drive or a stream
// colon, or made of dots and spaces alone (Windows drops trailing ones, so "... " is "") would send the
// index walk elsewhere: "/" or "../.." walks the whole drive on the game's thread. A control character has
// no place in a folder name either, and the Windows calls end a name at a NUL: "..\0" would be "..".
bool isFolderName(std::string_view name) noexcept {
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return name.find_first_not_of(". ") != std::string_view::npos;
}

// "...zip" has the stem "..", and Windows drops trailing dots and spaces from "... .zip" until nothing is
// left: such a stem names the mods root or the game's own folder, not a mod folder of its own.
bool namesOwnFolder(PathView stem) noexcept {
    for (auto c : stem)
        if (c != '.' && c != ' ') return true;
    return false;
}

// The archive's own extension rule: exactly ".zip", and a name whose only dot leads has none.
bool hasZipExtension(const std::filesystem::path& path) {
    return path.extension() == ".zip";
}

// ".ZIP", ".Zip": not taken, but the player meant an archive.
bool hasZipExtensionInOtherCase(const std::filesystem::path& path) {
    const auto extension = path.extension().native();
    if (extension.size() != 4 || hasZipExtension(path)) return false;
    const char* zip = ".zip";
    for (std::size_t i = 0; i < 4; ++i) {
        auto c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
        if (c != static_cast<decltype(c)>(zip[i])) return false;
    }
    return true;
}

namespace {

constexpr std::array<ArchiveFormat, 3> kArchiveFormats = {ArchiveFormat::zip, ArchiveFormat::sevenZip,
                                                          ArchiveFormat::rar};

template <typename Char>
bool equalsIgnoringAsciiCase(std::basic_string_view<Char> text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
        if (c != static_cast<Char>(lower[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view archiveExtension(ArchiveFormat format) noexcept {
    switch (format) {
        case ArchiveFormat::zip:
            return ".zip";
        case ArchiveFormat::sevenZip:
            return ".7z";
        case ArchiveFormat::rar:
            return ".rar";
        case ArchiveFormat::none:
            break;
    }
    return {};
}

// Only the extension in small letters is taken, as ".zip" always was; the other letter cases are told to
// rename.
ArchiveFormat archiveFormat(const std::filesystem::path& path) {
    const auto extension = path.extension().native();
    for (ArchiveFormat format : kArchiveFormats) {
        const std::string_view wanted = archiveExtension(format);
        if (extension.size() == wanted.size() && std::equal(wanted.begin(), wanted.end(), extension.begin()))
            return format;
    }
    return ArchiveFormat::none;
}

ArchiveFormat archiveFormatInOtherCase(const std::filesystem::path& path) {
    if (archiveFormat(path) != ArchiveFormat::none) return ArchiveFormat::none;
    const auto extension = path.extension().native();
    for (ArchiveFormat format : kArchiveFormats)
        if (equalsIgnoringAsciiCase(PathView(extension), archiveExtension(format))) return format;
    return ArchiveFormat::none;
}

bool isSplitArchivePart(const std::filesystem::path& path) {
    const auto number = path.extension().native();
    if (number.size() < 4) return false;
    for (std::size_t i = 1; i < number.size(); ++i)
        if (number[i] < '0' || number[i] > '9') return false;
    const std::filesystem::path archive = path.stem();
    return archiveFormat(archive) != ArchiveFormat::none ||
           archiveFormatInOtherCase(archive) != ArchiveFormat::none;
}

bool leavesModFolder(std::string_view relative) noexcept {
    if (!relative.empty() && isSeparator(relative.front())) return true;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end])) ++end;
        std::string_view part = relative.substr(start, end - start);
        // Windows drops trailing dots and spaces from a name, so ".. " and "..." climb like "..".
        if (part.find_first_not_of(". ") == std::string_view::npos &&
            part.find("..") != std::string_view::npos)
            return true;
        // A drive ("C:x") or, further in, a stream or a device path: Wine even turns a folder named "C:" into
        // the drive itself, which the index walk would then descend into.
        if (part.find(':') != std::string_view::npos) return true;
        start = end + 1;
    }
    return false;
}

DataFolder chooseDataFolder(std::span<const ArchiveEntryName> entries) {
    DataFolder exact;
    std::size_t exactDepth = std::numeric_limits<std::size_t>::max();
    DataFolder begins;
    for (std::size_t i = 0; i < entries.size() && exactDepth > 0; ++i) {
        const std::string_view entry = entries[i].name;
        std::size_t start = 0;
        for (std::size_t depth = 0; depth < exactDepth; ++depth) {
            std::size_t end = start;
            while (end < entry.size() && !isSeparator(entry[end])) ++end;
            const std::string_view part = entry.substr(start, end - start);
            const bool last = end >= entry.size();
            auto path = [&] { return std::string(last ? entry : entry.substr(0, end + 1)); };
            // Only a folder is the Data folder; the looser rule also takes a file, as it always has.
            if (part == kData && (!last || entries[i].directory)) {
                exact = {path(), start};
                exactDepth = depth;
                break;
            }
            if (begins.path.empty() && part.starts_with(kData)) begins = {path(), start};
            if (last) break;
            start = end + 1;
        }
    }
    return exact.path.empty() ? begins : exact;
}

bool selectEntry(std::string_view entry, std::string_view prefix, std::string& relative) {
    if (entry.empty()) return false;
    if (!prefix.empty()) {
        if (!sameNameSeparatorsAlike(entry, prefix)) return false;
        relative.assign(entry.substr(prefix.size()));
    } else {
        const bool chosen =
            entry.starts_with(kData) || (entry.size() >= 5 && entry.find("/Data") != entry.npos);
        if (!chosen) return false;
        relative.assign(entry);
    }
    return true;
}

}  // namespace qk

// Any lines as names: the archive's entry names (a leading '+' marks a folder by its attributes alone), and
// each line also as a saved mod name, an archive stem and a file name in the mods root. The name rules never
// crash, and what they let through lands where Windows would put it: a mod folder name one level below the
// mods root, an entry inside its mod folder, and the chosen Data folder where the archive holds it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_names.h"
#include "platform/narrow_text.h"

namespace {

constexpr int kOutside = -1;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

void check(bool holds, const char* what, std::string_view name) {
    if (holds) return;
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
}

std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i)
        if (i == name.size() || isSeparator(name[i])) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// How many folders below its starting folder Windows puts a relative name, or kOutside: both separators
// split, the name ends at a NUL, a colon names a drive or a stream, trailing dots and spaces are dropped,
// and a component of dots and spaces alone climbs when it holds "..".
int windowsDepth(std::string_view relative) {
    relative = relative.substr(0, relative.find('\0'));
    if (!relative.empty() && isSeparator(relative.front())) return kOutside;
    int depth = 0;
    for (std::string_view part : components(relative)) {
        if (part.find(':') != part.npos) return kOutside;
        if (part.find_first_not_of(". ") == part.npos) {
            if (part.find("..") != part.npos && --depth < 0) return kOutside;
            continue;
        }
        ++depth;
    }
    return depth;
}

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Whether valid UTF-8 text holds a code point from U+0400 to U+04FF, read one code point at a time.
bool decodesToCyrillic(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 2) {
            const unsigned point = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (point >= 0x400 && point <= 0x4FF) return true;
        }
        i += length;
    }
    return false;
}

void checkName(std::string_view line) {
    using qk::PathView;
    const bool folder = qk::isFolderName(line);
    if (folder) check(windowsDepth(line) == 1, "a folder name that is not one folder down", line);

    // The names a folder listing gives hold no NUL, separator or colon.
    const bool listable = line.find_first_of(std::string_view("/\\:\0", 4)) == line.npos;
    if (listable)
        check(qk::namesOwnFolder(PathView(line)) == (windowsDepth(line) == 1),
              "an archive stem judged apart from where it lands", line);

    const bool device = qk::isDeviceName(PathView(line));
    check(device == qk::isDeviceName(PathView(upperAscii(line))), "a device name that depends on case", line);
    check(device == qk::isDeviceName(PathView(std::string(line) + ".x")),
          "a device name that an extension changes", line);
    const bool own = qk::isOwnFileName(PathView(line));
    check(own == qk::isOwnFileName(PathView(upperAscii(line))), "an own file name that depends on case",
          line);
    check(own == qk::isOwnFileName(PathView(std::string(line) + ". ")),
          "an own file name that a trailing dot changes", line);

    if (qk::isValidUtf8(line))
        check(qk::containsCyrillic(PathView(line)) == decodesToCyrillic(line),
              "Cyrillic judged apart from the text", line);

    const std::filesystem::path path{std::string(line)};
    const bool zip = qk::hasZipExtension(path);
    const bool otherCase = qk::hasZipExtensionInOtherCase(path);
    check(!(zip && otherCase), "an archive name in both letter cases", line);
    if (zip || otherCase) check(upperAscii(line).ends_with(".ZIP"), "an archive name without \".zip\"", line);
    if (zip) check(line.ends_with(".zip"), "an archive name not ending in \".zip\"", line);

    // The zip library hands entry names over NUL-terminated.
    const std::string_view entry = line.substr(0, line.find('\0'));
    if (!qk::leavesModFolder(entry))
        check(windowsDepth(entry) != kOutside, "an entry that leaves its folder", line);
}

// The depth of the first component exactly "Data" that is a folder, or -1.
int exactDataDepth(const qk::ArchiveEntryName& entry) {
    const auto parts = components(entry.name);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == "Data" && (i + 1 < parts.size() || entry.directory)) return static_cast<int>(i);
    return -1;
}

void checkDataFolder(const std::vector<qk::ArchiveEntryName>& entries, std::string_view all) {
    const qk::DataFolder data = qk::chooseDataFolder(entries);
    int shallowest = -1;
    bool begins = false;
    for (const auto& entry : entries) {
        const int depth = exactDataDepth(entry);
        if (depth >= 0 && (shallowest < 0 || depth < shallowest)) shallowest = depth;
        for (std::string_view part : components(entry.name)) begins = begins || part.starts_with("Data");
    }
    if (!begins) {
        check(data.path.empty(), "a Data folder in an archive without one", all);
        return;
    }
    check(data.prefixLength < data.path.size(), "a Data folder cut past its end", all);
    const std::string prefix = data.path.substr(0, data.prefixLength);
    check(prefix.empty() || isSeparator(prefix.back()), "a Data folder cut inside a name", all);
    std::string_view chosen = std::string_view(data.path).substr(data.prefixLength);
    check(chosen.starts_with("Data"), "a Data folder whose name does not begin with Data", all);
    if (shallowest >= 0) {
        if (isSeparator(chosen.back())) chosen.remove_suffix(1);
        check(chosen == "Data", "a looser Data folder chosen over an exact one", all);
        check(static_cast<int>(components(prefix).size()) - 1 == shallowest, "a deeper Data folder chosen",
              all);
    }

    bool found = false;
    std::string relative;
    for (const auto& entry : entries) {
        if (entry.name.starts_with(data.path)) found = true;
        if (!qk::selectEntry(entry.name, prefix, relative)) continue;
        if (!qk::leavesModFolder(relative))
            check(windowsDepth(relative) != kOutside, "an unpacked entry outside its folder", entry.name);
    }
    check(found, "a Data folder that no entry holds", all);
    check(qk::selectEntry(data.path, prefix, relative), "the Data folder itself is not unpacked", all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<qk::ArchiveEntryName> entries;
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == input.npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        checkName(line);
        std::string_view name = line.substr(0, line.find('\0'));
        const bool byAttributes = name.starts_with('+');
        if (byAttributes) name.remove_prefix(1);
        entries.push_back({name, byAttributes || name.ends_with('/')});
        start = end + 1;
    }
    checkDataFolder(entries, input);
    return 0;
}

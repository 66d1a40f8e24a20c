// Every rule on the names a mod is made of, one row per case: the input as text, the answer as text.
#include "mods/mod_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

enum class Rule {
    folderName,         // a saved mod name (UTF-8)
    archiveStem,        // namesOwnFolder
    deviceName,         // one path component
    ownFileName,        // a folder directly in the mods root
    cyrillic,           // a folder or archive name
    zipExtension,       // a file name in the mods root
    zipInOtherCase,     // a file name in the mods root
    archiveFormat,      // a file name in the mods root: the format taken, "-" for none
    formatInOtherCase,  // a file name in the mods root: the format named in other letters, "-" for none
    splitPart,          // a file name in the mods root
    leavesModFolder,    // an entry name relative to the mod folder
    dataFolder,         // entries split by '|'; a leading '+' marks a folder by its attributes alone
    selectedEntry,      // "entry|prefix"
};

struct Row {
    Rule rule;
    std::string_view input;  // UTF-8
    std::string expected;    // "yes"/"no"; the Data folder as "prefix[chosen]"; the relative name or "-"
};

fs::path fromUtf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string yesNo(bool answer) {
    return answer ? "yes" : "no";
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar - start));
        if (bar == text.npos) return parts;
        start = bar + 1;
    }
}

std::string answer(const Row& row) {
    const fs::path path = fromUtf8(row.input);
    switch (row.rule) {
        case Rule::folderName:
            return yesNo(isFolderName(row.input));
        case Rule::archiveStem:
            return yesNo(namesOwnFolder(path.native()));
        case Rule::deviceName:
            return yesNo(isDeviceName(path.native()));
        case Rule::ownFileName:
            return yesNo(isOwnFileName(path.native()));
        case Rule::cyrillic:
            return yesNo(containsCyrillic(path.native()));
        case Rule::zipExtension:
            return yesNo(hasZipExtension(path));
        case Rule::zipInOtherCase:
            return yesNo(hasZipExtensionInOtherCase(path));
        case Rule::archiveFormat:
            return std::string(archiveExtension(qk::archiveFormat(path)))
                .append(qk::archiveFormat(path) == ArchiveFormat::none ? "-" : "");
        case Rule::formatInOtherCase:
            return std::string(archiveExtension(archiveFormatInOtherCase(path)))
                .append(archiveFormatInOtherCase(path) == ArchiveFormat::none ? "-" : "");
        case Rule::splitPart:
            return yesNo(isSplitArchivePart(path));
        case Rule::leavesModFolder:
            return yesNo(leavesModFolder(row.input));
        case Rule::dataFolder: {
            std::vector<ArchiveEntryName> entries;
            for (std::string_view name : split(row.input)) {
                const bool byAttributes = name.starts_with('+');
                if (byAttributes) name.remove_prefix(1);
                entries.push_back({name, byAttributes || name.ends_with('/')});
            }
            const DataFolder data = chooseDataFolder(entries);
            if (data.path.empty()) return "";
            return data.path.substr(0, data.prefixLength) + "[" + data.path.substr(data.prefixLength) + "]";
        }
        case Rule::selectedEntry: {
            const auto parts = split(row.input);
            std::string relative;
            return selectEntry(parts.at(0), parts.at(1), relative) ? relative : "-";
        }
    }
    return "?";
}

const char* ruleName(Rule rule) {
    constexpr const char* names[] = {"folderName",        "archiveStem",  "deviceName",      "ownFileName",
                                     "cyrillic",          "zipExtension", "zipInOtherCase",  "archiveFormat",
                                     "formatInOtherCase", "splitPart",    "leavesModFolder", "dataFolder",
                                     "selectedEntry"};
    return names[static_cast<int>(rule)];
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // A saved name is one folder directly under the mods root, or the index walk goes elsewhere.
        {Rule::folderName, "Good", "yes"},
        {Rule::folderName, "Big Pack", "yes"},
        {Rule::folderName, ".hidden", "yes"},
        {Rule::folderName, "Mod.", "yes"},
        {Rule::folderName, "Caf\xC3\xA9", "yes"},
        {Rule::folderName, "", "no"},
        {Rule::folderName, "..", "no"},
        {Rule::folderName, ". .", "no"},
        {Rule::folderName, "... ", "no"},
        {Rule::folderName, "/", "no"},
        {Rule::folderName, "../..", "no"},
        {Rule::folderName, "Good/../..", "no"},
        {Rule::folderName, "Good\\x", "no"},
        {Rule::folderName, "C:", "no"},
        {Rule::folderName, "Mod:stream", "no"},
        {Rule::folderName, "..\0"sv, "no"},
        {Rule::folderName, "Good\r\n[12:00:00.000] [error] forged", "no"},
        {Rule::folderName, "Go\tod", "no"},
        {Rule::folderName, "Good\x7F", "no"},

        // An archive's stem names its mod folder; dots and spaces alone name the root or the game's folder.
        {Rule::archiveStem, "Mod", "yes"},
        {Rule::archiveStem, "..a", "yes"},
        {Rule::archiveStem, " x ", "yes"},
        {Rule::archiveStem, "", "no"},
        {Rule::archiveStem, ".", "no"},
        {Rule::archiveStem, "..", "no"},
        {Rule::archiveStem, ". ..", "no"},
        {Rule::archiveStem, "  ", "no"},

        // Windows opens the device under these names, whatever the extension and letter case.
        {Rule::deviceName, "con", "yes"},
        {Rule::deviceName, "CON", "yes"},
        {Rule::deviceName, "Con.txt", "yes"},
        {Rule::deviceName, "aux.dds", "yes"},
        {Rule::deviceName, "nul.tar.gz", "yes"},
        {Rule::deviceName, "nul.", "yes"},
        {Rule::deviceName, "prn ", "yes"},
        {Rule::deviceName, "con  .txt", "yes"},
        {Rule::deviceName, "COM1", "yes"},
        {Rule::deviceName, "com0", "yes"},
        {Rule::deviceName, "LPT9", "yes"},
        {Rule::deviceName, "Lpt9 .x", "yes"},
        {Rule::deviceName, "conin$", "yes"},
        {Rule::deviceName, "CONOUT$.log", "yes"},
        {Rule::deviceName, "COM\xC2\xB9", kWindows ? "yes" : "no"},
        {Rule::deviceName, "lpt\xC2\xB3.txt", kWindows ? "yes" : "no"},
        {Rule::deviceName, "COM\xC2\xB4", "no"},
        {Rule::deviceName, "COM10", "no"},
        {Rule::deviceName, "COMA", "no"},
        {Rule::deviceName, "com", "no"},
        {Rule::deviceName, "console", "no"},
        {Rule::deviceName, "icon", "no"},
        {Rule::deviceName, "con_", "no"},
        {Rule::deviceName, ".con", "no"},
        {Rule::deviceName, "", "no"},

        // A mod folder must not take the place of the settings file, its copies, or the log files.
        {Rule::ownFileName, "settings.json", "yes"},
        {Rule::ownFileName, "Settings.JSON", "yes"},
        {Rule::ownFileName, "settings.json. ", "yes"},
        {Rule::ownFileName, "settings.json.tmp", "yes"},
        {Rule::ownFileName, "Settings.Json.bak", "yes"},
        {Rule::ownFileName, "quendakit.log.txt", "yes"},
        {Rule::ownFileName, "QuendaKit.anything", "yes"},
        {Rule::ownFileName, "settings", "no"},
        {Rule::ownFileName, "settings.jsonx", "no"},
        {Rule::ownFileName, "my settings.json", "no"},
        {Rule::ownFileName, "quendakit", "no"},
        {Rule::ownFileName, "quendakit.", "no"},
        {Rule::ownFileName, "quendakitx.log", "no"},

        // Only the Cyrillic block keeps a folder out; other letters beyond ASCII do not.
        {Rule::cyrillic, "\xD0\x9C\xD0\xBE\xD0\xB4", "yes"},
        {Rule::cyrillic, "Mod \xD0\x80", "yes"},
        {Rule::cyrillic, "\xD3\xBF", "yes"},
        {Rule::cyrillic, "Mod", "no"},
        {Rule::cyrillic, "Caf\xC3\xA9 \xC4\x80", "no"},
        {Rule::cyrillic, "\xCF\xBF", "no"},
        {Rule::cyrillic, "\xD4\x80", "no"},

        // Only ".zip" in small letters is an archive; the other letter cases are told to rename.
        {Rule::zipExtension, "Mod.zip", "yes"},
        {Rule::zipExtension, "Mod.tar.zip", "yes"},
        {Rule::zipExtension, "...zip", "yes"},
        {Rule::zipExtension, ".zip", "no"},
        {Rule::zipExtension, "Mod.ZIP", "no"},
        {Rule::zipExtension, "Mod.zip.bak", "no"},
        {Rule::zipExtension, "Mod.zipx", "no"},
        {Rule::zipExtension, "Mod.", "no"},
        {Rule::zipInOtherCase, "Mod.ZIP", "yes"},
        {Rule::zipInOtherCase, "Mod.Zip", "yes"},
        {Rule::zipInOtherCase, "Mod.zip", "no"},
        {Rule::zipInOtherCase, ".ZIP", "no"},
        {Rule::zipInOtherCase, "Mod.ZIPS", "no"},
        {Rule::zipInOtherCase, "Mod.rar", "no"},
        // .7z and .rar by the same rule.
        {Rule::archiveFormat, "Mod.zip", ".zip"},
        {Rule::archiveFormat, "Mod.7z", ".7z"},
        {Rule::archiveFormat, "Mod.rar", ".rar"},
        {Rule::archiveFormat, "Mod.part1.rar", ".rar"},
        {Rule::archiveFormat, ".7z", "-"},
        {Rule::archiveFormat, ".rar", "-"},
        {Rule::archiveFormat, "Mod.7Z", "-"},
        {Rule::archiveFormat, "Mod.Rar", "-"},
        {Rule::archiveFormat, "Mod.7z.001", "-"},
        {Rule::archiveFormat, "Mod.7zip", "-"},
        {Rule::archiveFormat, "Mod.r00", "-"},
        {Rule::formatInOtherCase, "Mod.7Z", ".7z"},
        {Rule::formatInOtherCase, "Mod.RAR", ".rar"},
        {Rule::formatInOtherCase, "Mod.rAr", ".rar"},
        {Rule::formatInOtherCase, "Mod.ZIP", ".zip"},
        {Rule::formatInOtherCase, "Mod.7z", "-"},
        {Rule::formatInOtherCase, ".RAR", "-"},
        {Rule::formatInOtherCase, "Mod.tar", "-"},
        {Rule::splitPart, "Mod.7z.001", "yes"},
        {Rule::splitPart, "Mod.zip.002", "yes"},
        {Rule::splitPart, "Mod.RAR.0001", "yes"},
        {Rule::splitPart, "Mod.7z.01", "no"},
        {Rule::splitPart, "Mod.7z.00a", "no"},
        {Rule::splitPart, "Mod.txt.001", "no"},
        {Rule::splitPart, "Mod.7z", "no"},
        {Rule::splitPart, ".7z.001", "no"},

        // Entries that would be written outside the mod folder.
        {Rule::leavesModFolder, "Data/ok.dds", "no"},
        {Rule::leavesModFolder, "Data/./x", "no"},
        {Rule::leavesModFolder, "Data//x", "no"},
        {Rule::leavesModFolder, "Data/..x/y", "no"},
        {Rule::leavesModFolder, "Data/x..", "no"},
        {Rule::leavesModFolder, "", "no"},
        {Rule::leavesModFolder, "..", "yes"},
        {Rule::leavesModFolder, "Data/../../x", "yes"},
        {Rule::leavesModFolder, "Data\\..\\..\\x", "yes"},
        {Rule::leavesModFolder, "Data/.. /x", "yes"},
        {Rule::leavesModFolder, "Data/.../x", "yes"},
        {Rule::leavesModFolder, "Data/. ..", "yes"},
        {Rule::leavesModFolder, "/Data/abs", "yes"},
        {Rule::leavesModFolder, "\\Data\\abs", "yes"},
        {Rule::leavesModFolder, "C:/Data/x", "yes"},
        {Rule::leavesModFolder, "C:Data", "yes"},
        {Rule::leavesModFolder, "Data/C:/x", "yes"},
        {Rule::leavesModFolder, "Data/x.txt:stream", "yes"},

        // The archive's game data: the shallowest folder named exactly Data, else anything beginning so.
        {Rule::dataFolder, "Data/|Data/a.dds|readme.txt", "[Data/]"},
        {Rule::dataFolder, "Big Pack/readme.txt|Big Pack/Data/x.nif|other/y.txt", "Big Pack/[Data/]"},
        {Rule::dataFolder, "Pack/Database/z.bin|Pack/Data/x.nif", "Pack/[Data/]"},
        {Rule::dataFolder, "Database/x|Pack/Data/y", "Pack/[Data/]"},
        {Rule::dataFolder, "MyData/Data/x.nif", "MyData/[Data/]"},
        {Rule::dataFolder, "Original/Data/x.txt|Data/x.txt", "[Data/]"},
        {Rule::dataFolder, "a/Data/x|b/Data/y", "a/[Data/]"},
        {Rule::dataFolder, "Docs/DataSheet.pdf|Data/x.txt", "[Data/]"},
        {Rule::dataFolder, "Docs/DataSheet.pdf", "Docs/[DataSheet.pdf]"},
        {Rule::dataFolder, "Docs/DataSheet.pdf|Docs/Data/a.dds", "Docs/[Data/]"},
        {Rule::dataFolder, "Pack\\Data\\x.dds", "Pack\\[Data\\]"},
        {Rule::dataFolder, "Data2/x|Data", "[Data2/]"},
        {Rule::dataFolder, "Data2/x|+Data", "[Data]"},
        {Rule::dataFolder, "DATA/x", ""},
        {Rule::dataFolder, "textures/x.dds", ""},
        {Rule::dataFolder, "", ""},

        // What is unpacked once the prefix before the chosen folder is known, and under which name.
        {Rule::selectedEntry, "Big Pack/Data/x.nif|Big Pack/", "Data/x.nif"},
        {Rule::selectedEntry, "Big Pack/readme.txt|Big Pack/", "readme.txt"},
        {Rule::selectedEntry, "Big Pack\\Data\\x.nif|Big Pack/", "Data\\x.nif"},
        {Rule::selectedEntry, "Big Pack/|Big Pack/", ""},
        {Rule::selectedEntry, "other/y.txt|Big Pack/", "-"},
        {Rule::selectedEntry, "big pack/Data/x|Big Pack/", "-"},
        {Rule::selectedEntry, "Big|Big Pack/", "-"},
        {Rule::selectedEntry, "|Big Pack/", "-"},
        {Rule::selectedEntry, "Data/a.dds|", "Data/a.dds"},
        {Rule::selectedEntry, "DataSheet.pdf|", "DataSheet.pdf"},
        {Rule::selectedEntry, "extra/Data/b.dds|", "extra/Data/b.dds"},
        {Rule::selectedEntry, "readme.txt|", "-"},
        {Rule::selectedEntry, "|", "-"},
    };
    return table;
}

TEST(ModNamesTest, RulesTable) {
    for (const Row& row : rows())
        EXPECT_EQ(answer(row), row.expected)
            << ruleName(row.rule) << " of \"" << std::string(row.input) << "\"";
}

}  // namespace
}  // namespace qk

/*
 * Runs Config against a real settings file and checks three things: the values it returns, the
 * bytes left on disk and the lines it logs. Config reads the file in its constructor, so a test
 * puts the file in place first. Setters change the settings in memory at once and leave the file
 * to a writer, so a test reads the file back only after waitWritten, flush or the end of the
 * Config. Where the old text could not be taken over as written, the tests also expect a copy of
 * it at backupPath().
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::readFile;
using test::WorkDir;
using test::writeFile;

// Relative, so it resolves against the directory that is current at the moment of use.
const fs::path kSettings = "quendakit/settings.json";

// Far beyond any save here: reached only when the writer is broken, and then the test fails, not hangs.
constexpr auto kWait = std::chrono::seconds(30);

class ConfigTest : public ::testing::Test {
protected:
    // Members outlive the locals of a test body, so a Config declared there finishes its last save
    // while the folder and the log capture still exist.
    WorkDir dir;
    LogCapture log;
};

TEST_F(ConfigTest, WritesTheDocumentInItsExactForm) {
    // Keys are out of order at both levels here (zeta before mods and language, b before a), so
    // the expected text below shows that a save sorts them.
    writeFile(kSettings, R"({"zeta": {"b": [], "a": {}}, "mods": [], "language": 0})");
    Config config;
    config.setMods({{"Beta", true}, {"\xC3\xA9t\xC3\xA9 \xD0\x9C", false}});
    EXPECT_TRUE(config.waitWritten(kWait));
    const std::string expected =
        "{\r\n"
        "    \"language\": 0,\r\n"
        "    \"mods\": [\r\n"
        "        {\r\n"
        "            \"enabled\": true,\r\n"
        "            \"name\": \"Beta\"\r\n"
        "        },\r\n"
        "        {\r\n"
        "            \"enabled\": false,\r\n"
        "            \"name\": \"\xC3\xA9t\xC3\xA9 \xD0\x9C\"\r\n"
        "        }\r\n"
        "    ],\r\n"
        "    \"zeta\": {\r\n"
        "        \"a\": {},\r\n"
        "        \"b\": []\r\n"
        "    }\r\n"
        "}";
    EXPECT_EQ(readFile(kSettings), expected);
    EXPECT_TRUE(log.contains("[info] Config saved to settings.json"));
    EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
    EXPECT_FALSE(fs::exists(Config::backupPath()));
}

TEST_F(ConfigTest, LanguageConversions) {
    struct Case {
        const char* file;
        std::int32_t expected;
    };
    // Fractions are cut toward zero. Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and
    // gives 1, and 18446744073709551615 is 2^64 - 1 and gives -1. The default is 1, so among the
    // booleans only the false row tells a conversion from a fallback. The last three rows have no
    // object at the top level and also give the default.
    const Case cases[] = {
        {R"({"language": 0})", 0},
        {R"({"language": true})", 1},
        {R"({"language": false})", 0},
        {R"({"language": 2.9})", 2},
        {R"({"language": -3.7})", -3},
        {R"({"language": -1})", -1},
        {R"({"language": 4294967297})", 1},
        {R"({"language": 18446744073709551615})", -1},
        {R"({"language": 1e20})", INT_MAX},  // saturates instead of undefined behaviour
        {R"({"language": "ru"})", 1},        // wrong kind: default
        {R"({"language": null})", 1},
        {R"({"mods": []})", 1},
        {R"([0, 1])", 1},
        {R"("text")", 1},
        {R"(7)", 1},
    };
    for (const Case& c : cases) {
        writeFile(kSettings, c.file);
        Config config;
        EXPECT_EQ(config.getLanguage(), c.expected) << c.file;
    }
}

TEST_F(ConfigTest, MissingFolderIsCreatedAndNothingIsWritten) {
    {
        Config config;
        EXPECT_TRUE(fs::is_directory("quendakit"));
        EXPECT_TRUE(log.contains("[warning] settings.json not found, using default config"));
        EXPECT_EQ(config.getLanguage(), 1);
        EXPECT_TRUE(config.getMods().empty());
        // Even an explicit save makes no file while there is nothing to store. The block ends
        // before the check, so a write during teardown would be noticed as well.
        config.save();
    }
    EXPECT_FALSE(fs::exists(kSettings));
}

TEST_F(ConfigTest, EmptyObjectIsNeverRewritten) {
    writeFile(kSettings, "{ }");
    { Config config; }
    // The space between the braces would be lost in a rewrite, so equal bytes mean that neither
    // loading nor teardown wrote the file.
    EXPECT_EQ(readFile(kSettings), "{ }");
    EXPECT_TRUE(log.contains("[info] Config loaded from settings.json"));
    EXPECT_FALSE(log.contains("saved"));
}

TEST_F(ConfigTest, UnparseableFileIsKeptAsideBeforeTheFirstSave) {
    // A comment, a trailing comma and a number out of range: each makes the whole document
    // unreadable, even though a language of 0 stands in plain sight in the first two.
    const char* broken[] = {
        "{\"language\": 0, // comment\n}", "{\"mods\": [], \"language\": 0,}",
        "{\"language\": 1e999}",  // too large for a double: the parser's out-of-range error
    };
    for (const char* text : broken) {
        writeFile(kSettings, text);
        // Each round starts without a copy, so the one compared below was made by this round's
        // Config.
        fs::remove(Config::backupPath());
        LogCapture local;
        {
            Config config;
            EXPECT_TRUE(local.contains("[error] JSON parse error: ")) << text;
            EXPECT_EQ(config.getLanguage(), 1);
            EXPECT_EQ(readFile(kSettings), text) << "nothing is written at load";
            // No wait is needed here: the Config ends with the block, and its destructor completes
            // the save before the files are read.
            config.setLanguage(0);
        }
        EXPECT_EQ(readFile(Config::backupPath()), text);
        // Nothing of the unreadable text is carried over. The new document holds just the member
        // that was set, which is why the copy has to exist before this write.
        EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
        EXPECT_TRUE(local.contains("settings.json.bak"));
    }
}

// The library writes documents recursively: a file nested this deep used to load and then overflow the
// stack at the first save, taking the game down.
TEST_F(ConfigTest, NestingTooDeepToWriteIsTreatedAsUnreadable) {
    // The file is valid JSON, 100000 arrays inside one another, so it is the depth alone that has
    // to turn it away at load.
    const std::string deep = "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    writeFile(kSettings, deep);
    {
        Config config;
        EXPECT_TRUE(log.contains("[error] JSON parse error: nested deeper than"));
        config.setLanguage(0);
    }
    EXPECT_EQ(readFile(Config::backupPath()), deep);
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");

    // Nesting a player's tool might plausibly write still loads and survives a save.
    const std::string nested = "{\"tool\": " + std::string(100, '[') + std::string(100, ']') + "}";
    writeFile(kSettings, nested);
    Config config;
    config.setLanguage(1);
    // dump() without an indent writes no spaces, so the value comes back as the same 100 opening
    // and 100 closing brackets.
    EXPECT_EQ(config.document()["tool"].dump(), std::string(100, '[') + std::string(100, ']'));
}

TEST_F(ConfigTest, TextAfterTheValueIsIgnored) {
    // Parsing stops after the first complete value. Were the rest read too, the text would be a
    // syntax error and the language would fall back to 1 instead of 0.
    writeFile(kSettings, R"({"language": 0} trailing {garbage)");
    Config config;
    EXPECT_EQ(config.getLanguage(), 0);
    EXPECT_TRUE(log.contains("Config loaded from settings.json"));
}

// Hand-written entries: each is read as plainly as it can be, the warning names the mod, and the file as the
// player wrote it is kept aside before the first save that would drop or change any of it.
TEST_F(ConfigTest, HandWrittenSavedMods) {
    struct Case {
        const char* file;
        // Holds for three moments: after loading, after the list is set again, and after a second
        // Config has read the saved file.
        ModList expected;
        std::vector<std::string> warnings;  // each a part of one warning line
        // False only where each entry is exactly a text name and a boolean, because then a save
        // loses nothing the player wrote.
        bool keptAside;
    };
    // Words are compared without regard to case or surrounding spaces, so " TRUE " switches on and
    // "Off" switches off; 1.0 counts as 1. An entry without a text name is skipped, and the
    // warning counts entries from 1. An entry with a name is kept even when its switch cannot be
    // read.
    const Case cases[] = {
        {R"({"mods": [{"name": "A", "enabled": true}, {"name": "B", "enabled": false}]})",
         {{"A", true}, {"B", false}},
         {},
         false},
        {R"({"mods": [{"name": "A", "enabled": "false"}, {"name": "B", "enabled": 0}]})",
         {{"A", false}, {"B", false}},
         {R"(saved mod "A" has "enabled": "false", read as switched off)",
          R"(saved mod "B" has "enabled": 0, read as switched off)"},
         true},
        {R"({"mods": [{"name": "A", "enabled": " TRUE "}, {"name": "B", "enabled": 1}, {"name": "C", "enabled": "Off"},
                      {"name": "D", "enabled": "yes"}, {"name": "E", "enabled": "0"}, {"name": "F", "enabled": 1.0}]})",
         {{"A", true}, {"B", true}, {"C", false}, {"D", true}, {"E", false}, {"F", true}},
         {R"(saved mod "A" has "enabled": " TRUE ", read as switched on)",
          R"(saved mod "F" has "enabled": 1.0, read as switched on)"},
         true},
        // Not plain: the mod keeps its place, switched off, so a mod the player may have switched off is not
        // served.
        {R"({"mods": [{"name": "A", "enabled": 2}, {"name": "B", "enabled": null}, {"name": "C", "enabled": "nope"},
                      {"name": "D"}]})",
         {{"A", false}, {"B", false}, {"C", false}, {"D", false}},
         {R"(saved mod "A" has "enabled": 2, which is neither true nor false, it stays switched off)",
          R"(saved mod "C" has "enabled": "nope", which is neither)", R"(saved mod "D" has no "enabled")"},
         true},
        {R"({"mods": [{"enabled": false}, "C", {"name": 7, "enabled": true}, {"name": "A", "enabled": true}]})",
         {{"A", true}},
         {R"(skipped saved mod number 1, it has no text "name": {"enabled":false})",
          R"(skipped saved mod number 2, it has no text "name": "C")", R"(skipped saved mod number 3)"},
         true},
        {R"({"mods": [{"name": "A", "enabled": true, "note": "mine"}]})",
         {{"A", true}},
         {R"(saved mod "A" holds more than "name" and "enabled")"},
         true},
        {R"({"mods": {"name": "A", "enabled": true}})", {}, {R"("mods" is not a list)"}, true},
        // The JSON library keeps the last of two equal keys; the first list is in the copy.
        {R"({"mods": [{"name": "A", "enabled": false}], "language": 0, "mods": [{"name": "B", "enabled": true}]})",
         {{"B", true}},
         {R"("mods" is written more than once in one object, only the last one is read)"},
         true},
        {R"({"mods": [{"name": "A", "name": "B", "enabled": true}]})",
         {{"B", true}},
         {R"("name" is written more than once)"},
         true},
        // A name with a line break cannot write a line of its own into the log.
        {"{\"mods\": [{\"name\": \"Evil\\r\\n[12:00:00.000] [info] forged\", \"enabled\": \"no\"}]}",
         {{"Evil\r\n[12:00:00.000] [info] forged", false}},
         {R"(saved mod "Evil\x0D\x0A[12:00:00.000] [info] forged" has "enabled": "no")"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(kSettings, c.file);
        // A copy left over from an earlier round would otherwise answer the exists check below.
        fs::remove(Config::backupPath());
        LogCapture local;
        {
            Config config;
            EXPECT_EQ(config.getMods(), c.expected);
            for (const std::string& warning : c.warnings) EXPECT_TRUE(local.contains(warning)) << warning;
            if (c.warnings.empty()) {
                EXPECT_FALSE(local.contains("[warning]"));
            }
            // Loading writes nothing, so the list is handed back unchanged to cause the save that
            // makes the copy and rewrites the entries.
            config.setMods(config.getMods());
            EXPECT_EQ(config.getMods(), c.expected);
        }
        for (std::string line : local.lines()) {
            // Once the line's own end is trimmed, a CR or LF that is still there can only have
            // come from text out of the settings file.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();  // its own end
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        }
        EXPECT_EQ(fs::exists(Config::backupPath()), c.keptAside);
        if (c.keptAside) {
            // Compared byte for byte: the copy is the player's own text, not a document written
            // anew from what was understood of it.
            EXPECT_EQ(readFile(Config::backupPath()), c.file);
        }
        // What was read is what is written: the next start reads the same list without a warning.
        LogCapture again;
        // The first Config ended with the block above, so this one reads a file whose save is
        // complete.
        Config reread;
        EXPECT_EQ(reread.getMods(), c.expected);
        EXPECT_FALSE(again.contains("[warning]"));
    }
}

TEST_F(ConfigTest, ManyHandWrittenEntriesAreNamedOnlyUpToALimit) {
    std::string file = R"({"mods": [)";
    // A number in place of a boolean makes each of the 1000 entries worth a warning. The first 50
    // get a line of their own and one line sums up the other 950.
    for (int i = 0; i < 1000; ++i)
        file += (i ? ", " : "") + std::string(R"({"name": "M)") + std::to_string(i) + R"(", "enabled": 0})";
    writeFile(kSettings, file + "]}");
    Config config;
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("read as switched off") != std::string::npos; }),
              50);
    EXPECT_TRUE(log.contains("[warning] settings.json: 950 more saved mods were not read as written"));
    EXPECT_EQ(config.getMods().size(), 1000u);
    // The limit applies to the log alone: the last entry, far past the 50th, is still read and
    // switched off.
    EXPECT_FALSE(config.getMods()[999].enabled);
}

TEST_F(ConfigTest, OtherMembersSurviveAndExtrasInsideAnEntryGo) {
    writeFile(kSettings,
              R"({"mods": [{"name": "A", "enabled": true, "extra": 5}], "custom": {"keep": true}})");
    Config config;
    // Entries are written from name and enabled only, so "extra" goes, while a top-level member
    // that Config does not use stays in the document.
    config.setMods(config.getMods());
    EXPECT_TRUE(config.waitWritten(kWait));
    const std::string text = readFile(kSettings);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"custom\": {\r\n        \"keep\": true\r\n    }"), std::string::npos);
    EXPECT_NE(readFile(Config::backupPath()).find("extra"), std::string::npos);
}

TEST_F(ConfigTest, SettersKeepOtherMembersAndKeyOrder) {
    writeFile(kSettings, R"({"mods": [{"name": "X", "enabled": false}], "language": 0, "aaa": 1})");
    Config config;
    config.setMods({});
    // Waiting between the two setters lets the first save reach the disk on its own. Without it
    // the file could already hold the second change, or still hold the old text.
    EXPECT_TRUE(config.waitWritten(kWait));
    // An empty list is stored as "mods": [] and does not remove the key.
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"aaa\": 1,\r\n    \"language\": 0,\r\n    \"mods\": []\r\n}");
    config.setLanguage(1);
    EXPECT_TRUE(config.waitWritten(kWait));
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"aaa\": 1,\r\n    \"language\": 1,\r\n    \"mods\": []\r\n}");
}

TEST_F(ConfigTest, TopLevelThatIsNoObjectIsReplacedButKept) {
    // This parses without error but has no members to read. It is therefore handled like
    // unreadable text: defaults in memory, and a copy before the first save.
    writeFile(kSettings, "[1, 2]");
    Config config;
    EXPECT_TRUE(config.getMods().empty());
    config.setMods({{"A", true}});
    EXPECT_TRUE(config.waitWritten(kWait));
    EXPECT_EQ(readFile(Config::backupPath()), "[1, 2]");
    EXPECT_EQ(config.getMods(), (ModList{{"A", true}}));
}

// Adds or removes the three write bits together and leaves the other permissions alone. Windows
// has a single read-only attribute to map them to, so the file counts as read-only there once all
// three are gone.
void setReadOnly(const fs::path& path, bool readOnly) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add);
}

// A failed save leaves the file behind the settings in memory; the next change, the retry that a reload asks
// for, the game's exit or the teardown writes them once the file lets us, and the log says so. (The writer's
// own retries are off here: each write is one the test asked for.)
TEST_F(ConfigTest, FailedSaveIsRetriedUntilTheFileCatchesUp) {
    struct Case {
        const char* name;
        // Takes the optional itself, not the Config, so that the teardown case can destroy it.
        std::function<void(std::optional<Config>&)> retry;
    };
    const Case cases[] = {
        {"the next change",
         [](std::optional<Config>& config) {
             // Changes a member other than the one whose save failed. A save writes the whole
             // document, so the earlier language change reaches the file along with it.
             config->setMods({});
             EXPECT_TRUE(config->waitWritten(kWait));
         }},
        {"a retry",
         [](std::optional<Config>& config) {
             config->saveIfBehind();
             EXPECT_TRUE(config->waitWritten(kWait));
         }},
        {"the exit", [](std::optional<Config>& config) { EXPECT_TRUE(config->flush(kWait)); }},
        {"the teardown", [](std::optional<Config>& config) { config.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kSettings, R"({"language": 1})");
        std::optional<Config> config;
        config.emplace(RetryPolicy::none());
        // Set only after the Config has loaded. On POSIX a rename asks nothing of the replaced
        // file's own write bits, so the failure expected below also shows that a read-only file is
        // not simply swapped for a new one.
        setReadOnly(kSettings, true);
        {
            LogCapture failed;
            config->setLanguage(0);
            EXPECT_FALSE(config->waitWritten(kWait));
            EXPECT_TRUE(failed.contains("[error] Error to save config!"));
            EXPECT_TRUE(config->behind());
            config->saveIfBehind();  // still read-only: still behind, the file as it was
            EXPECT_FALSE(config->waitWritten(kWait));
            EXPECT_FALSE(config->flush(kWait));
            EXPECT_TRUE(config->behind());
            EXPECT_FALSE(failed.contains("now holds"));
        }
        EXPECT_EQ(readFile(kSettings), R"({"language": 1})");
        // The setter's value stays in force in memory although the file still says 1. That
        // difference is what behind() reports.
        EXPECT_EQ(config->getLanguage(), 0);

        // Has to come before the retry, as each case makes a single attempt and the policy adds
        // none.
        setReadOnly(kSettings, false);
        LogCapture caughtUp;
        c.retry(config);
        EXPECT_NE(readFile(kSettings).find("\"language\": 0"), std::string::npos);
        EXPECT_TRUE(caughtUp.contains("[info] Config saved to settings.json"));
        EXPECT_TRUE(caughtUp.contains(
            "[info] settings.json now holds the changes that earlier saves could not write"));
        EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
        // After the teardown case there is no Config left to ask.
        if (!config) continue;
        EXPECT_FALSE(config->behind());
        LogCapture quiet;
        config->saveIfBehind();  // up to date: nothing to do
        EXPECT_TRUE(config->waitWritten(kWait));
        EXPECT_FALSE(quiet.contains("saved"));
    }
}

TEST_F(ConfigTest, NameThatIsNotUtf8NeverDamagesTheFile) {
    writeFile(kSettings, R"({"language": 0})");
    Config config;
    // 0xE9 opens a three-byte UTF-8 sequence that the letter n does not continue, so the document
    // cannot be turned into JSON text. This fails inside the setter, which is why the error is
    // checked without waiting.
    config.setMods({{"bad\xE9name", true}});
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    EXPECT_TRUE(config.behind());
    // waitWritten answers for writes that were handed over, behind() for whether the file matches
    // memory. Here the first is true although the file is out of date.
    EXPECT_TRUE(config.waitWritten(kWait)) << "nothing was handed to the writer";
    EXPECT_EQ(readFile(kSettings), R"({"language": 0})");

    // Replaces the whole list, so the name that blocked the save is gone and the document can be
    // written again.
    config.setMods({{"good name", true}});
    EXPECT_TRUE(config.waitWritten(kWait));
    EXPECT_FALSE(config.behind());
    EXPECT_NE(readFile(kSettings).find("good name"), std::string::npos);
    EXPECT_TRUE(
        log.contains("[info] settings.json now holds the changes that earlier saves could not write"));
}

TEST_F(ConfigTest, ProcessWideInstanceIsMadeOnce) {
    EXPECT_EQ(Config::instance(), nullptr);
    Config::create();
    Config* first = Config::instance();
    ASSERT_NE(first, nullptr);
    // A second create() keeps the existing object, so pointers already taken from instance() stay
    // valid.
    Config::create();
    EXPECT_EQ(Config::instance(), first);
    first->setLanguage(0);
    // Clears the instance and completes the pending save, so the file can be read without a wait.
    // There was no settings.json before, and the new one holds only the member that was set.
    Config::destroy();
    EXPECT_EQ(Config::instance(), nullptr);
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
}

// The settings kept elsewhere by the player through a link keep receiving the saves.
TEST_F(ConfigTest, LinkedSettingsFileIsWrittenWhereItLeads) {
    writeFile("store/settings.json", R"({"language": 1})");
    fs::create_directories("quendakit");
    // Both names now stand for one file. A save that renamed a new file over one name would leave
    // the other with the old text, so the bytes have to be written into the existing file.
    fs::create_hard_link("store/settings.json", "quendakit/second name.json");
#ifndef _WIN32
    // A relative link target resolves from the folder that holds the link, here quendakit, and not
    // from the current directory.
    fs::create_symlink("../store/settings.json", kSettings);
#else
    fs::create_hard_link("store/settings.json", kSettings);
#endif
    Config config;
    config.setLanguage(0);
    EXPECT_TRUE(config.waitWritten(kWait));  // two writes, not the newest of two saves
    config.setMods({{"A", false}});
    EXPECT_TRUE(config.waitWritten(kWait));
    const std::string expected = readFile("store/settings.json");
    EXPECT_NE(expected.find("\"language\": 0"), std::string::npos);
    EXPECT_NE(expected.find("\"name\": \"A\""), std::string::npos);
    EXPECT_EQ(readFile("quendakit/second name.json"), expected);
    EXPECT_EQ(readFile(kSettings), expected);
    EXPECT_TRUE(
        log.contains("[info] settings.json has more than one name (hard links), writing it in place"));
#ifndef _WIN32
    // Renaming a temporary file onto this path would have replaced the link itself and left the
    // file in store without the changes.
    EXPECT_TRUE(fs::is_symlink(kSettings));
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) {
                          return l.find("[info] settings.json is a link, saving to the file it leads to: ") !=
                                     std::string::npos &&
                                 l.find("store/settings.json") != std::string::npos;
                      }),
        1);  // said once, not at every save
#endif
    // A temporary file could be left beside the link or beside the file it leads to, so both
    // folders are checked.
    EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
    EXPECT_FALSE(fs::exists("store/settings.json.tmp"));
}

#ifdef _WIN32
// Another program reading the file: the replace needs deletion sharing, the write in place only writing.
TEST_F(ConfigTest, FileHeldByAnotherProgram) {
    struct Case {
        const char* name;
        // What the other program's handle lets others do while it is open.
        DWORD share;
        bool savedWhileHeld;
    };
    const Case cases[] = {
        {"sharing reading and writing, not deletion", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"sharing reading only", FILE_SHARE_READ, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kSettings, R"({"language": 1})");
        LogCapture local;
        // Loads before the file is held, so only the save meets the other program.
        Config config(RetryPolicy::none());
        HANDLE held = CreateFileW(fs::absolute(kSettings).c_str(), GENERIC_READ, c.share, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        config.setLanguage(0);
        EXPECT_EQ(config.waitWritten(kWait), c.savedWhileHeld);
        // Closed before the file is read or saved again, and before the next round writes its own
        // starting text.
        CloseHandle(held);
        // Expected in both cases, since neither handle shares deletion. They differ in the
        // fallback: writing in place works only when writing is shared.
        EXPECT_TRUE(local.contains("[warning] settings.json could not be replaced ("));
        EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
        EXPECT_EQ(config.behind(), !c.savedWhileHeld);
        if (c.savedWhileHeld) {
            EXPECT_TRUE(local.contains("[info] Config saved to settings.json"));
            EXPECT_FALSE(local.contains("[error]"));
        } else {
            EXPECT_TRUE(local.contains("[error] Error to save config!"));
            EXPECT_EQ(readFile(kSettings), R"({"language": 1})");
            // With no retries of its own the writer stays idle after the failure, so the save has
            // to be asked for once the handle is closed.
            config.saveIfBehind();
            EXPECT_TRUE(config.waitWritten(kWait));
        }
        EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
    }
}

TEST_F(ConfigTest, FileLockedAtLoadIsKeptAsideBeforeTheFirstSave) {
    const std::string saved = R"({"language": 0, "mods": [{"name": "Mine", "enabled": false}]})";
    writeFile(kSettings, saved);
    // A share mode of 0 keeps others from opening the file at all. The handle is taken before the
    // Config is made, so here it is the load that fails.
    HANDLE held =
        CreateFileW(fs::absolute(kSettings).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Config config(RetryPolicy::none());
    EXPECT_TRUE(log.contains("[error] Failed to open settings.json"));
    config.setMods({{"Other", true}});  // still held: neither kept aside nor replaced
    EXPECT_FALSE(config.waitWritten(kWait));
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    CloseHandle(held);
    EXPECT_EQ(readFile(kSettings), saved);

    config.setMods({{"Other", true}});
    EXPECT_TRUE(config.waitWritten(kWait));
    // The saved mods never reached memory, so after this save the copy is the only place that
    // still holds the entry named Mine.
    EXPECT_EQ(readFile(Config::backupPath()), saved);
    EXPECT_NE(readFile(kSettings).find("Other"), std::string::npos);
}
#endif

}  // namespace
}  // namespace qk

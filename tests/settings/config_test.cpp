#include "settings/config.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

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

const fs::path kSettings = "quendakit/settings.json";

class ConfigTest : public ::testing::Test {
protected:
    WorkDir dir;
    LogCapture log;
};

TEST_F(ConfigTest, WritesTheDocumentInItsExactForm) {
    writeFile(kSettings, R"({"zeta": {"b": [], "a": {}}, "mods": [], "language": 0})");
    Config config;
    config.setMods({{"Beta", true}, {"\xC3\xA9t\xC3\xA9 \xD0\x9C", false}});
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
        config.save();
    }
    EXPECT_FALSE(fs::exists(kSettings));
}

TEST_F(ConfigTest, EmptyObjectIsNeverRewritten) {
    writeFile(kSettings, "{ }");
    { Config config; }
    EXPECT_EQ(readFile(kSettings), "{ }");
    EXPECT_TRUE(log.contains("[info] Config loaded from settings.json"));
    EXPECT_FALSE(log.contains("saved"));
}

TEST_F(ConfigTest, UnparseableFileIsKeptAsideBeforeTheFirstSave) {
    const char* broken[] = {
        "{\"language\": 0, // comment\n}", "{\"mods\": [], \"language\": 0,}",
        "{\"language\": 1e999}",  // too large for a double: the parser's out-of-range error
    };
    for (const char* text : broken) {
        writeFile(kSettings, text);
        fs::remove(Config::backupPath());
        LogCapture local;
        {
            Config config;
            EXPECT_TRUE(local.contains("[error] JSON parse error: ")) << text;
            EXPECT_EQ(config.getLanguage(), 1);
            EXPECT_EQ(readFile(kSettings), text) << "nothing is written at load";
            config.setLanguage(0);
        }
        EXPECT_EQ(readFile(Config::backupPath()), text);
        EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
        EXPECT_TRUE(local.contains("settings.json.bak"));
    }
}

// The library writes documents recursively: a file nested this deep used to load and then overflow the
// stack at the first save, taking the game down.
TEST_F(ConfigTest, NestingTooDeepToWriteIsTreatedAsUnreadable) {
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
    EXPECT_EQ(config.document()["tool"].dump(), std::string(100, '[') + std::string(100, ']'));
}

TEST_F(ConfigTest, TextAfterTheValueIsIgnored) {
    writeFile(kSettings, R"({"language": 0} trailing {garbage)");
    Config config;
    EXPECT_EQ(config.getLanguage(), 0);
    EXPECT_TRUE(log.contains("Config loaded from settings.json"));
}

TEST_F(ConfigTest, SavedModListReading) {
    writeFile(kSettings, R"({"mods": [
        {"name": "A", "enabled": true, "extra": 5},
        {"name": "B", "enabled": 1},
        {"enabled": false},
        "C",
        {"name": "A", "enabled": false}
    ], "custom": {"keep": true}})");
    Config config;
    const ModList expected{{"A", true}, {"A", false}};
    EXPECT_EQ(config.getMods(), expected);  // malformed elements skipped, duplicates kept
    EXPECT_TRUE(log.contains("[warning] settings.json: skipped a saved mod"));

    config.setMods(config.getMods());
    const std::string text = readFile(kSettings);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\"custom\": {\r\n        \"keep\": true\r\n    }"), std::string::npos);
}

TEST_F(ConfigTest, ModsOfTheWrongKindGiveAnEmptyList) {
    writeFile(kSettings, R"({"mods": {"name": "A", "enabled": true}})");
    Config config;
    EXPECT_TRUE(config.getMods().empty());
}

TEST_F(ConfigTest, SettersKeepOtherMembersAndKeyOrder) {
    writeFile(kSettings, R"({"mods": [{"name": "X", "enabled": false}], "language": 0, "aaa": 1})");
    Config config;
    config.setMods({});
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"aaa\": 1,\r\n    \"language\": 0,\r\n    \"mods\": []\r\n}");
    config.setLanguage(1);
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"aaa\": 1,\r\n    \"language\": 1,\r\n    \"mods\": []\r\n}");
}

TEST_F(ConfigTest, TopLevelThatIsNoObjectIsReplacedButKept) {
    writeFile(kSettings, "[1, 2]");
    Config config;
    EXPECT_TRUE(config.getMods().empty());
    config.setMods({{"A", true}});
    EXPECT_EQ(readFile(Config::backupPath()), "[1, 2]");
    EXPECT_EQ(config.getMods(), (ModList{{"A", true}}));
}

TEST_F(ConfigTest, ReadOnlyFileKeepsSettingsInMemory) {
    writeFile(kSettings, R"({"language": 1})");
    Config config;
    fs::permissions(kSettings, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    config.setLanguage(0);
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    EXPECT_EQ(readFile(kSettings), R"({"language": 1})");
    EXPECT_EQ(config.getLanguage(), 0);

    fs::permissions(kSettings, fs::perms::owner_write, fs::perm_options::add);
    config.save();
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
    EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
}

TEST_F(ConfigTest, NameThatIsNotUtf8NeverDamagesTheFile) {
    writeFile(kSettings, R"({"language": 0})");
    Config config;
    config.setMods({{"bad\xE9name", true}});
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    EXPECT_EQ(readFile(kSettings), R"({"language": 0})");
}

TEST_F(ConfigTest, ProcessWideInstanceIsMadeOnce) {
    EXPECT_EQ(Config::instance(), nullptr);
    Config::create();
    Config* first = Config::instance();
    ASSERT_NE(first, nullptr);
    Config::create();
    EXPECT_EQ(Config::instance(), first);
    first->setLanguage(0);
    Config::destroy();
    EXPECT_EQ(Config::instance(), nullptr);
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
}

#ifdef _WIN32
TEST_F(ConfigTest, FileHeldOpenByAnotherProgramIsLeftIntact) {
    writeFile(kSettings, R"({"language": 1})");
    Config config;
    // Another program reading the file without letting it be replaced (no FILE_SHARE_DELETE).
    HANDLE held = CreateFileW(fs::absolute(kSettings).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    config.setLanguage(0);
    CloseHandle(held);
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    EXPECT_EQ(readFile(kSettings), R"({"language": 1})");
    config.save();
    EXPECT_EQ(readFile(kSettings), "{\r\n    \"language\": 0\r\n}");
}

TEST_F(ConfigTest, FileLockedAtLoadIsKeptAsideBeforeTheFirstSave) {
    const std::string saved = R"({"language": 0, "mods": [{"name": "Mine", "enabled": false}]})";
    writeFile(kSettings, saved);
    HANDLE held =
        CreateFileW(fs::absolute(kSettings).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Config config;
    EXPECT_TRUE(log.contains("[error] Failed to open settings.json"));
    config.setMods({{"Other", true}});  // still held: neither kept aside nor replaced
    EXPECT_TRUE(log.contains("[error] Error to save config!"));
    CloseHandle(held);
    EXPECT_EQ(readFile(kSettings), saved);

    config.setMods({{"Other", true}});
    EXPECT_EQ(readFile(Config::backupPath()), saved);
    EXPECT_NE(readFile(kSettings).find("Other"), std::string::npos);
}
#endif

}  // namespace
}  // namespace qk

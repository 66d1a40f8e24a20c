// Saved mod names come from a file anyone can edit or hand around: a name that is not one folder directly
// under the mods root must never send the index walk anywhere else.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/list/mod_manager.h"
#include "settings/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::WorkDir;
using test::writeFile;

TEST(SavedNamesTest, NamesThatAreNoFolderOfTheModsRootAreRemoved) {
    WorkDir dir;
    LogCapture log;
    fs::create_directories("game/quendakit");
    fs::current_path("game");
    // Files the walk would find if it went up to the game's folder or beyond.
    writeFile("Data/game.txt", "the game's own");
    writeFile("quendakit/Good/Data/good.txt", "good");
    writeFile("quendakit/settings.json", R"({"mods": [
        {"name": "..", "enabled": true}, {"name": "../..", "enabled": true}, {"name": "/", "enabled": true},
        {"name": "Good/../..", "enabled": true}, {"name": "C:\\", "enabled": true}, {"name": ". .", "enabled": true},
        {"name": "..\u0000", "enabled": true}, {"name": "Good\u0000/..", "enabled": true},
        {"name": "Good\r\n[12:00:00.000] [error] forged", "enabled": true}, {"name": "Go\tod", "enabled": true},
        {"name": "Good\u007f", "enabled": true}, {"name": "Good", "enabled": true}]})");
    Config::create();
    {
        ModManager manager;
        ASSERT_EQ(manager.mods().size(), 1u);
        EXPECT_EQ(manager.mods()[0].name, "Good");
        EXPECT_TRUE(manager.lookup("Data/good.txt"));
        EXPECT_FALSE(manager.lookup("Data/game.txt"));
        EXPECT_EQ(manager.indexedFiles(), 1u);
    }
    Config::destroy();
    EXPECT_TRUE(
        log.contains("[warning] Removing mod \"../..\": its name is not a folder directly under quendakit"));
    EXPECT_TRUE(log.contains("Removing mod \"/\""));
    // A control character, NUL included, is no part of a folder name; the line shows it escaped.
    EXPECT_TRUE(log.contains("[warning] Removing mod \"..\\x00\": its name is not a folder directly under"));
    EXPECT_TRUE(log.contains("Removing mod \"Good\\x0D\\x0A[12:00:00.000] [error] forged\""));
    EXPECT_TRUE(log.contains("Removing mod \"Go\\x09od\""));
    EXPECT_TRUE(log.contains("Removing mod \"Good\\x7F\""));
    for (const std::string& line : log.lines()) {
        const std::string message = line.substr(0, line.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << line;
    }
    fs::current_path(dir.path());
}

}  // namespace
}  // namespace qk

// Saved mod names come from a file anyone can edit or hand around: a name that is not one folder directly
// under the mods root must never send the index walk anywhere else.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_manager.h"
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
        {"name": "Good", "enabled": true}]})");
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
    fs::current_path(dir.path());
}

}  // namespace
}  // namespace qk

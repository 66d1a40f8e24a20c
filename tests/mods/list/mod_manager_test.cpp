#include "mods/list/mod_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "mods/import/archive_importer.h"
#include "platform/narrow_text.h"
#include "settings/config.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/log_capture.h"
#include "tests/support/mod_edits.h"
#include "tests/support/work_dir.h"
#include "tests/support/zip_maker.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::readFile;
using test::WorkDir;
using test::writeFile;

const fs::path kSettings = "quendakit/settings.json";

std::string settingsFor(const ModList& mods) {
    std::string text = "{\r\n    \"mods\": [";
    for (std::size_t i = 0; i < mods.size(); ++i) {
        text += i ? ",\r\n" : "\r\n";
        text += "        {\r\n            \"enabled\": ";
        text += mods[i].enabled ? "true" : "false";
        text += ",\r\n            \"name\": \"" + mods[i].name + "\"\r\n        }";
    }
    text += mods.empty() ? "]\r\n}" : "\r\n    ]\r\n}";
    return text;
}

/// Runs a removal or rename of a watched folder, trying again for a while: the folder watch opens each folder
/// once as it starts (Wine watches a sub-folder only then), and Windows refuses to delete or rename a folder
/// meanwhile. The last error, or none.
template <typename Change>
std::error_code changeWatchedFolder(Change change) {
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        error.clear();
        change(error);
        if (!error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return error;
}

// The singletons as start-up makes them, in a folder of the test's own.
class ModManagerTest : public ::testing::Test {
protected:
    void start() {
        ArchiveImporter::create();
        Config::create();
        ModManager::create();
        test::settleEdits();
    }
    void TearDown() override {
        ModManager::destroy();
        Config::destroy();
        ArchiveImporter::destroy();
    }
    ModManager& manager() { return *ModManager::instance(); }
    std::string found(std::string_view key) {
        IndexLookup result = manager().lookup(key);
        if (!result) return "";
        return fs::path(std::basic_string<PathChar>(result.path()))
            .lexically_relative(fs::current_path())
            .generic_string();
    }

    WorkDir dir;
    LogCapture log;
};

TEST_F(ModManagerTest, EmptyRootWritesNothing) {
    start();
    EXPECT_TRUE(manager().mods().empty());
    EXPECT_FALSE(fs::exists(kSettings));
    EXPECT_EQ(manager().indexedFiles(), 0u);
    EXPECT_FALSE(manager().lookup("Data/a.dds"));
}

TEST_F(ModManagerTest, ReloadReconcilesSavedListWithFolders) {
    writeFile(
        kSettings,
        settingsFor({{"Kept", false}, {"Gone", true}, {"Other", true}, {"Other", true}, {"file.txt", true}}));
    writeFile("quendakit/Kept/Data/k.dds", "k");
    writeFile("quendakit/Other/Data/o.dds", "o");
    writeFile("quendakit/file.txt", "a regular file keeps its saved entry");
    writeFile("quendakit/New/Data/n.dds", "n");
    writeFile(fs::path(u8"quendakit/\u041C\u043E\u0434/Data/c.dds"), "cyrillic");
    writeFile(fs::path(u8"quendakit/Caf\u00E9 \u0100/Data/l.dds"), "letters outside the Cyrillic block");
#ifndef _WIN32
    writeFile("quendakit/kept/Data/case.dds", "differs only in case: a folder of its own here");
#endif
    start();

    ModList expected{{"Kept", false}, {"Other", true}, {"Other", true}, {"file.txt", true}};
    ModList got = manager().mods();
    ASSERT_GE(got.size(), 4u);
    ASSERT_EQ(std::vector(got.begin(), got.begin() + 4), expected);
    std::vector<std::string> appended;
    for (std::size_t i = 4; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].enabled);
        appended.push_back(got[i].name);
    }
    std::sort(appended.begin(), appended.end());
    // The accented folder passes the Cyrillic test; it becomes a mod where its narrow name is UTF-8.
    std::vector<std::string> expectedAppended{"New"};
#ifndef _WIN32
    expectedAppended.push_back("kept");
#endif
    if (narrowCodePage() == 65001)
        expectedAppended.insert(expectedAppended.begin(), "Caf\xC3\xA9 \xC4\x80");
    else
        EXPECT_TRUE(log.contains("skipped: unsupported characters in name"));
    EXPECT_EQ(appended, expectedAppended);

    EXPECT_TRUE(log.contains("[info] Removing non-existent mod: Gone"));
    EXPECT_TRUE(log.contains("\" skipped: Cyrillic in name. Rename folder to English to load."));
    EXPECT_EQ(readFile(kSettings), settingsFor(got));
    EXPECT_EQ(found("Data/n.dds"), "quendakit/New/Data/n.dds");
    EXPECT_EQ(found("Data/k.dds"), "") << "switched off";
}

// Whether the file system of the work folder ignores letter case (Windows and Wine do; Linux does not).
bool caseInsensitive() {
    writeFile("probe/case", "");
    const bool same = fs::exists("PROBE/CASE");
    fs::remove_all("probe");
    return same;
}

// A mod folder renamed only in letter case. Where the file system ignores case, the saved entry is that
// folder: it takes the new spelling and keeps its place and switch, and the list is saved once. Where it
// does not, the old name is gone and the folder is a new mod, as for any other rename.
TEST_F(ModManagerTest, FolderRenamedInLetterCaseKeepsItsPlaceAndSwitch) {
    struct Row {
        const char* what;
        ModList saved;
        ModList ignoringCase;
        ModList matchingCase;
    };
    const Row rows[] = {
        {"switched off, in the middle",
         {{"Top", true}, {"MyMod", false}, {"Bottom", true}},
         {{"Top", true}, {"MYMOD", false}, {"Bottom", true}},
         {{"Top", true}, {"Bottom", true}, {"MYMOD", true}}},
        {"switched on, at the top",
         {{"mymod", true}, {"Top", false}, {"Bottom", true}},
         {{"MYMOD", true}, {"Top", false}, {"Bottom", true}},
         {{"Top", false}, {"Bottom", true}, {"MYMOD", true}}},
        // An earlier start added the new spelling as a second row: the upper row, the player's own, stays.
        {"already listed twice",
         {{"MyMod", false}, {"Top", true}, {"Bottom", true}, {"MYMOD", true}},
         {{"MYMOD", false}, {"Top", true}, {"Bottom", true}},
         {{"Top", true}, {"Bottom", true}, {"MYMOD", true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkDir rowDir;
        LogCapture rowLog;
        writeFile(kSettings, settingsFor(row.saved));
        writeFile("quendakit/Top/Data/t.dds", "top");
        writeFile("quendakit/MYMOD/Data/m.dds", "mine");
        writeFile("quendakit/MYMOD/Data/shared.dds", "mine");
        writeFile("quendakit/Bottom/Data/shared.dds", "bottom");
        const bool folds = caseInsensitive();
        start();
        const ModList& expected = folds ? row.ignoringCase : row.matchingCase;
        EXPECT_EQ(manager().mods(), expected);
        EXPECT_EQ(readFile(kSettings), settingsFor(expected));
        const bool on =
            std::find(expected.begin(), expected.end(), ModEntry{"MYMOD", true}) != expected.end();
        EXPECT_EQ(found("Data/m.dds"), on ? "quendakit/MYMOD/Data/m.dds" : "");
        if (folds) {
            EXPECT_TRUE(rowLog.contains("is now spelled \"MYMOD\" on disk; it keeps its place and switch"));
            EXPECT_FALSE(rowLog.contains("Removing non-existent mod"));
        } else {
            EXPECT_TRUE(rowLog.contains("Removing non-existent mod:"));
        }
        // Saved once: the next reload finds nothing to change.
        fs::remove(kSettings);
        manager().reload();
        test::settleEdits();
        EXPECT_FALSE(fs::exists(kSettings));
        EXPECT_EQ(manager().mods(), expected);
        TearDown();
    }
}

// Where letter case makes two folders, both are mods of their own and no name is folded.
TEST_F(ModManagerTest, FoldersThatDifferOnlyInCaseStayApartWhereTheFileSystemKeepsThemApart) {
    writeFile("quendakit/Mod/Data/a.dds", "upper");
    writeFile("quendakit/mod/Data/a.dds", "lower");
    if (fs::equivalent("quendakit/Mod", "quendakit/mod")) GTEST_SKIP() << "one folder on this file system";
    writeFile(kSettings, settingsFor({{"mod", false}, {"Mod", true}}));
    start();
    EXPECT_EQ(manager().mods(), (ModList{{"mod", false}, {"Mod", true}}));
    EXPECT_EQ(found("Data/a.dds"), "quendakit/Mod/Data/a.dds");
    EXPECT_FALSE(log.contains("is now spelled"));
}

// Many saved names whose folders are gone go in one pass: the rest keep their order, and the lines about
// them come in list order.
TEST_F(ModManagerTest, StaleEntriesGoKeepingTheOrderOfTheRest) {
    ModList saved;
    ModList kept;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "Mod" + std::to_string(i);
        saved.push_back({name, i % 2 == 0});
        if (i % 3 == 0) {
            writeFile("quendakit/" + name + "/Data/x.dds", name);
            kept.push_back(saved.back());
        }
    }
    writeFile(kSettings, settingsFor(saved));
    LogCapture local;
    start();
    EXPECT_EQ(manager().mods(), kept);
    std::vector<std::string> removed;
    for (const std::string& line : local.lines())
        if (line.starts_with("[info] Removing non-existent mod: "))
            removed.push_back(line.substr(34, line.find_last_not_of("\r\n") - 33));
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i)
        if (i % 3 != 0) expected.push_back("Mod" + std::to_string(i));
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(found("Data/x.dds"), "quendakit/Mod0/Data/x.dds");
}

// Stale names are told from one listing of the mods root, not asked one by one; a saved name stays exactly
// when the file system finds something at its place (or cannot tell), whatever its letter case, its last
// character or the characters Windows refuses.
TEST_F(ModManagerTest, SavedNameStaysExactlyWhenTheFileSystemFindsIt) {
    writeFile("quendakit/Kept/Data/k.dds", "k");
    writeFile("quendakit/file.txt", "a file");
    writeFile(fs::path(u8"quendakit/\u00DCber/Data/u.dds"), "beyond ASCII, as long as \"Uber\"");
    const std::vector<std::string> names{"Kept",     "kept", "KEPT", "Kept.", "Kept ",  "Kept*", "Ke?t",
                                         "FILE.TXT", "Uber", "UBER", "Gone",  "KEPT~1", "Gone."};
    struct Row {
        std::string name;
        bool kept;
    };
    std::vector<Row> rows;
    ModList saved;
    for (const std::string& name : names) {
        std::error_code ec;
        const bool present = fs::exists(fs::path("quendakit") / pathFromNarrow(name).value(), ec);
        rows.push_back({name, present || ec});
        saved.push_back({name, true});
    }
    writeFile(kSettings, settingsFor(saved));
    start();
    const ModList got = manager().mods();
    for (const Row& row : rows) {
        const bool kept =
            std::any_of(got.begin(), got.end(), [&](const ModEntry& mod) { return mod.name == row.name; });
        // Where the file system ignores case, the entry in another case is the folder renamed: it takes the
        // folder's spelling, which is in the list already.
        const bool renamed = row.kept && !kept && row.name != "Kept" &&
                             log.contains("Mod \"" + row.name + "\" is now spelled");
        EXPECT_TRUE(kept == row.kept || renamed) << row.name << (row.kept ? " is there" : " is not there");
    }
}

TEST_F(ModManagerTest, UnchangedReloadRebuildsButDoesNotSave) {
    writeFile("quendakit/A/Data/a.dds", "a");
    start();
    const std::string saved = readFile(kSettings);
    fs::remove(kSettings);
    writeFile("quendakit/A/Data/late.dds", "added after start");
    LogCapture local;
    manager().reload();
    test::settleEdits();
    EXPECT_FALSE(fs::exists(kSettings));
    EXPECT_EQ(found("Data/late.dds"), "quendakit/A/Data/late.dds");

    manager().applyChanges();
    test::settleEdits();
    EXPECT_EQ(readFile(kSettings), saved) << "every applyChanges writes";
}

TEST_F(ModManagerTest, ArchivesBecomeModsInTheSameReload) {
    writeFile(kSettings, settingsFor({{"Old", true}}));
    writeFile("quendakit/Old/Data/x.dds", "old");
    test::makeZip("quendakit/Fresh.zip", {{"Pack/Data/x.dds", "fresh"}});
    start();
    EXPECT_EQ(manager().mods(), (ModList{{"Old", true}, {"Fresh", true}}));
    EXPECT_FALSE(fs::exists("quendakit/Fresh.zip"));
    EXPECT_EQ(found("Data/x.dds"), "quendakit/Old/Data/x.dds");
}

TEST_F(ModManagerTest, TopmostEnabledModWinsAndKeysFoldOnlyAscii) {
    writeFile(kSettings, settingsFor({{"Top", true}, {"Bottom", true}}));
    writeFile("quendakit/Top/Data/Textures/Tank.DDS", "top");
    writeFile("quendakit/Bottom/Data/textures/tank.dds", "bottom");
    writeFile("quendakit/Bottom/Data/only.dds", "bottom");
    writeFile(fs::path(u8"quendakit/Bottom/Data/\u00C9t\u00E9.dds"), "accented");
    writeFile("quendakit/Bottom/readme.txt", "outside Data");
    start();

    EXPECT_EQ(found("Data/textures/tank.dds"), "quendakit/Top/Data/Textures/Tank.DDS");
    EXPECT_EQ(found("DATA\\TEXTURES\\TANK.dds"), "quendakit/Top/Data/Textures/Tank.DDS");
    EXPECT_EQ(found("Data/only.dds"), "quendakit/Bottom/Data/only.dds");
    // The game asks in the narrow code page; letters outside ASCII are compared byte for byte.
    const std::string upper = *toNarrow(fs::path(u8"Data/\u00C9t\u00E9.dds"));
    const std::string lower = *toNarrow(fs::path(u8"Data/\u00E9t\u00E9.dds"));
    EXPECT_TRUE(manager().lookup(upper));
    EXPECT_EQ(readFile(fs::path(std::basic_string<PathChar>(manager().lookup(upper).path()))), "accented");
    EXPECT_FALSE(manager().lookup(lower));
    EXPECT_EQ(found("Data/readme.txt"), "");
    EXPECT_EQ(found("readme.txt"), "quendakit/Bottom/readme.txt")
        << "indexed, though no game key has this form";

    manager().mods()[0].enabled = false;
    manager().applyChanges();
    test::settleEdits();
    EXPECT_EQ(found("Data/textures/tank.dds"), "quendakit/Bottom/Data/textures/tank.dds");
    std::swap(manager().mods()[0], manager().mods()[1]);
    manager().applyChanges();
    test::settleEdits();
    EXPECT_EQ(readFile(kSettings), settingsFor({{"Bottom", true}, {"Top", false}}));
}

TEST_F(ModManagerTest, PathsAreAbsoluteWithNativeSeparators) {
    writeFile("quendakit/A/Data/sub/f.dds", "f");
    start();
    IndexLookup result = manager().lookup("Data/sub/f.dds");
    ASSERT_TRUE(result);
    const fs::path expected = fs::absolute("quendakit") / "A" / "Data" / "sub" / "f.dds";
    EXPECT_EQ(std::basic_string<PathChar>(result.path()), expected.native());
    EXPECT_EQ(result.path().data()[result.path().size()], PathChar(0));
}

TEST_F(ModManagerTest, AnEditIndexesTheFilesTheLastReloadFoundAndTheNextReloadSeesTheDisk) {
    writeFile("quendakit/A/Data/a.dds", "a");
    writeFile("quendakit/B/Data/b.dds", "b");
    writeFile("quendakit/Off/Data/off.dds", "off");
    writeFile("quendakit/settings.json",
              R"({"mods": [{"name": "A", "enabled": true}, {"name": "B", "enabled": true},)"
              R"( {"name": "Off", "enabled": false}]})");
    start();
    // A switch flip reads nothing from the disk: a mod switched off at the reload is served when switched
    // on, and a folder deleted since is noticed by the next reload (the folder watch starts one).
    const std::error_code removal =
        changeWatchedFolder([](std::error_code& error) { fs::remove_all("quendakit/A", error); });
    ASSERT_FALSE(removal) << removal.message();
    manager().mods()[2].enabled = true;
    manager().applyChanges();
    test::settleEdits();
    EXPECT_EQ(found("Data/off.dds"), "quendakit/Off/Data/off.dds");
    EXPECT_FALSE(log.contains("Mod directory not found"));
    manager().reload();
    EXPECT_TRUE(log.contains("[info] Removing non-existent mod: A"));
    EXPECT_EQ(manager().mods().size(), 2u);
    EXPECT_EQ(found("Data/b.dds"), "quendakit/B/Data/b.dds");
    EXPECT_EQ(found("Data/a.dds"), "");
}

#ifndef _WIN32
TEST_F(ModManagerTest, LinksAreIndexedAtTheirTargetsPlace) {
    writeFile("quendakit/A/Data/real.dds", "real");
    writeFile("outside/Data/far.dds", "far");
    writeFile("elsewhere/Data/linked.dds", "through a linked mod folder");
    fs::create_symlink(fs::absolute("quendakit/A/Data/real.dds"), "quendakit/A/Data/alias.dds");
    fs::create_symlink(fs::absolute("outside/Data/far.dds"), "quendakit/A/Data/far.dds");
    fs::create_directory_symlink(fs::absolute("outside/Data"), "quendakit/A/Data/dirlink");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "quendakit/Linked");
    start();
    // The alias is stored under its target's key; the target itself holds that key first or last, and
    // either way the key leads to a file with the target's content.
    EXPECT_EQ(readFile(fs::path(std::string(manager().lookup("Data/real.dds").path()))), "real");
    EXPECT_FALSE(manager().lookup("Data/alias.dds"));
    EXPECT_FALSE(manager().lookup("Data/far.dds"));
    EXPECT_FALSE(manager().lookup("Data/dirlink/far.dds"));
    EXPECT_EQ(found("Data/linked.dds"), "quendakit/Linked/Data/linked.dds");
}
#endif

TEST_F(ModManagerTest, RootThatCannotBeListedKeepsTheListAndTheIndex) {
    writeFile("quendakit/A/Data/a.dds", "a");
    start();
    ASSERT_EQ(found("Data/a.dds"), "quendakit/A/Data/a.dds");
    const std::string saved = readFile(kSettings);

    // The mods root replaced by a file: nothing can be listed or tested below it.
    const std::error_code moved =
        changeWatchedFolder([](std::error_code& error) { fs::rename("quendakit", "moved", error); });
    ASSERT_FALSE(moved) << moved.message();
    writeFile("quendakit", "not a folder");
    manager().reload();
    test::settleEdits();
    EXPECT_TRUE(log.contains("[error] Failed to reload the mod list:"));
    EXPECT_EQ(manager().mods(), (ModList{{"A", true}}));
#ifdef _WIN32
    // Windows reports the folder below a file as not found: the mod simply gives no files.
    EXPECT_TRUE(log.contains("[warning] Mod directory not found: A"));
    EXPECT_EQ(found("Data/a.dds"), "");
#else
    EXPECT_TRUE(log.contains("[error] Failed to rebuild the file index, keeping the previous one:"));
    EXPECT_EQ(found("Data/a.dds"), "quendakit/A/Data/a.dds") << "the previous index stays usable";
#endif
    EXPECT_EQ(readFile("moved/settings.json"), saved);
}

TEST_F(ModManagerTest, NameThatIsNotUtf8IsSkipped) {
#ifdef _WIN32
    GTEST_SKIP() << "folder names are UTF-16 on Windows; the narrow-code-page case runs in the Wine tests";
#else
    writeFile("quendakit/Bad\xE9/Data/x.dds", "x");
    writeFile("quendakit/Good/Data/x.dds", "x");
    start();
    EXPECT_EQ(manager().mods(), (ModList{{"Good", true}}));
    EXPECT_TRUE(log.contains("skipped: unsupported characters in name"));
    EXPECT_NE(readFile(kSettings).find("Good"), std::string::npos);
#endif
}

TEST_F(ModManagerTest, BackgroundReloadPublishesTheNewListWithTheEditsMadeMeanwhile) {
    writeFile(kSettings, settingsFor({{"A", true}, {"B", true}, {"C", true}}));
    writeFile("quendakit/A/Data/same.dds", "A");
    writeFile("quendakit/B/Data/same.dds", "B");
    writeFile("quendakit/C/Data/c.dds", "C");
    start();
    test::makeZip("quendakit/Big.zip",
                  {{"Data/big.bin", test::incompressible(32u << 20)}, {"Data/same.dds", "Big"}});
    const int savesBefore = log.count("Config saved to settings.json");

    ASSERT_TRUE(manager().startReload());
    EXPECT_FALSE(manager().startReload()) << "one at a time";
    EXPECT_TRUE(manager().reloadStatus().running);
    // The player switches A off and drags C to the top while the archive is unpacked; each edit is saved and
    // applied at once, as always (each waited for here, so that neither replaces the other unwritten).
    manager().mods()[0].enabled = false;
    manager().applyChanges();
    test::settleEdits();
    std::rotate(manager().mods().begin(), manager().mods().begin() + 2, manager().mods().end());
    manager().applyChanges();
    test::settleEdits();
    EXPECT_EQ(found("Data/same.dds"), "quendakit/B/Data/same.dds");

    // Until it is published, the game is answered from the index it had, and a drag under way (which holds
    // row indexes) holds the publication back however long the reload has been done.
    int lastPercent = -1;
    bool monotonic = true;
    // Polled without sleeping: a sleep can outlast the whole import where the timer is coarse (Wine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!manager().reloadStatus().ready && std::chrono::steady_clock::now() < deadline) {
        const ReloadStatus status = manager().reloadStatus();
        ASSERT_TRUE(status.running) << "published in the middle of a drag";
        if (status.unpacking) {
            EXPECT_EQ(status.archive, "Big.zip");
            monotonic = monotonic && status.percent >= lastPercent && status.percent <= 100;
            lastPercent = status.percent;
        }
        manager().update(/*midGesture=*/true);
        std::this_thread::yield();
    }
    EXPECT_TRUE(monotonic);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(manager().reloadStatus().ready);
        manager().update(/*midGesture=*/true);
    }
    EXPECT_TRUE(manager().reloadStatus().running) << "published in the middle of a drag";
    EXPECT_FALSE(manager().lookup("Data/big.bin")) << "published in the middle of a drag";
    EXPECT_EQ(manager().mods().size(), 3u);
    manager().update(/*midGesture=*/false);  // the drag ends
    ASSERT_FALSE(manager().reloadStatus().running);

    const ModList expected{{"C", true}, {"A", false}, {"B", true}, {"Big", true}};
    EXPECT_EQ(manager().mods(), expected);
    test::settleEdits();
    EXPECT_EQ(readFile(kSettings), settingsFor(expected));
    EXPECT_EQ(log.count("Config saved to settings.json"), savesBefore + 3) << "two edits and the new mod";
    EXPECT_EQ(found("Data/same.dds"), "quendakit/B/Data/same.dds") << "A stays off, B above Big";
    EXPECT_EQ(found("Data/big.bin"), "quendakit/Big/Data/big.bin");
    EXPECT_FALSE(fs::exists("quendakit/Big.zip"));
}

TEST_F(ModManagerTest, BackgroundReloadWithoutEditsSavesOnlyWhatItChanged) {
    writeFile(kSettings, settingsFor({{"A", true}, {"Gone", true}}));
    writeFile("quendakit/A/Data/a.dds", "A");
    start();
    const int savesBefore = log.count("Config saved to settings.json");
    ASSERT_TRUE(manager().startReload());
    for (int i = 0; i < 60000 && manager().reloadStatus().running; ++i) {
        manager().update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    test::settleEdits();
    EXPECT_EQ(log.count("Config saved to settings.json"), savesBefore) << "nothing changed since start-up";

    writeFile("quendakit/New/Data/n.dds", "N");
    ASSERT_TRUE(manager().startReload());
    for (int i = 0; i < 60000 && manager().reloadStatus().running; ++i) {
        manager().update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(manager().mods(), (ModList{{"A", true}, {"New", true}}));
    test::settleEdits();
    EXPECT_EQ(log.count("Config saved to settings.json"), savesBefore + 1);
    EXPECT_EQ(found("Data/n.dds"), "quendakit/New/Data/n.dds");
}

TEST_F(ModManagerTest, LookupsAllocateNothingOnceWarm) {
    writeFile("quendakit/A/Data/a.dds", "a");
    start();
    (void)manager().lookup("Data/a.dds");
    test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
        IndexLookup hit = manager().lookup("DATA/A.DDS");
        IndexLookup miss = manager().lookup("Data/missing.dds");
        EXPECT_TRUE(hit);
        EXPECT_FALSE(miss);
    }
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace qk

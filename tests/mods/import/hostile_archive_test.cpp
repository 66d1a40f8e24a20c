// Archives made to hurt: every one is imported beside a well-made archive, and each must end with a clear
// log line, leave nothing outside its own mod folder and keep the other archive's import intact.
#include <gtest/gtest.h>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mods/import/archive_importer.h"
#include "platform/directory_reader.h"
#include "raw_zip.h"
#include "settings/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::RawEntry;
using test::RawZip;
using test::readFile;
using test::WorkDir;
using test::writeFile;

std::string archiveOf(std::vector<RawEntry> entries) {
    RawZip zip;
    for (RawEntry& e : entries) zip.add(std::move(e));
    return zip.bytes();
}

RawEntry file(std::string name, std::string data = "x") {
    return RawEntry{std::move(name), std::move(data)};
}

struct HostileCase {
    const char* what;
    std::string archive;
    std::vector<std::string> logLines;  // each must appear in the log
    // Checks on the mod folder quendakit/Hostile (may be absent), run after the import.
    std::function<void(const fs::path&)> check = [](const fs::path&) {};
};

std::vector<HostileCase> hostileCases() {
    const std::string longName(300, 'n');
    std::string deepPath = "Data/";
    for (int i = 0; i < 60; ++i) deepPath += std::string(80, 'd') + "/";
    deepPath += "deep.txt";
    const std::string good = archiveOf({file("Data/t.txt", std::string(4000, 't'))});

    std::vector<HostileCase> cases;
    cases.push_back(
        {"dot-dot components",
         archiveOf({file("Data/../../../../escape1.txt"), file("Data/../escape2.txt"),
                    file("Data/a/../../../../escape3.txt"), file("Data/.. /.. /.. /escape4.txt"),
                    file("Data/.../escape5.txt"), file("Data/ok.txt", "ok")}),
         {"Skipped archive entry Data/../../../../escape1.txt",
          "Skipped archive entry Data/.. /.. /.. /escape4.txt", "Skipped archive entry Data/.../escape5.txt",
          "Skipped archive entry Data/a/../../../../escape3.txt",
          "Hostile.zip archive successfully unpacked"},
         [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/ok.txt"), "ok"); }});
    cases.push_back({"absolute, drive and network paths",
                     archiveOf({file("Data/ok.txt", "ok"), file("/Data/abs1.txt"), file("C:/Data/abs2.txt"),
                                file("C:Data/abs3.txt"), file("\\\\server\\share\\Data\\abs4.txt"),
                                file("\\Data\\abs5.txt"), file("Data/C:/abs6.txt")}),
                     {"Skipped archive entry /Data/abs1.txt", "Skipped archive entry C:/Data/abs2.txt",
                      "Skipped archive entry Data/C:/abs6.txt", "Hostile.zip archive successfully unpacked"},
                     [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/ok.txt"), "ok"); }});
    cases.push_back(
        {"backslash traversal",
         archiveOf({file("Data\\..\\..\\..\\..\\bs1.txt"), file("Data\\sub\\..\\..\\..\\bs2.txt"),
                    file("Data\\in\\ok.txt", "ok")}),
         {"Skipped archive entry Data\\..\\..\\..\\..\\bs1.txt", "Hostile.zip archive successfully unpacked"},
         [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/in/ok.txt"), "ok"); }});
    cases.push_back(
        {"very long names",
         archiveOf({file("Data/" + longName + ".dds"), file(deepPath), file("Data/ok.txt", "ok")}),
         {"Hostile.zip archive kept: "},
         [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)) << "a part of the archive was served"; }});
    cases.push_back(
        {"names outside the narrow code page",
         archiveOf({file("Data/\xFF\xFE\x80.dds"), file("Data/\xC3(\xA0.dds"), file("Data/ok.txt", "ok")}),
         {"Hostile.zip archive successfully unpacked"},
         [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/ok.txt"), "ok"); }});
    cases.push_back({"duplicate names",
                     archiveOf({file("Data/dup.txt", "first"), file("Data/dup.txt", "second")}),
                     {"Hostile.zip archive successfully unpacked"},
                     [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/dup.txt"), "second"); }});
    cases.push_back({"a file and a folder of the same name",
                     archiveOf({file("Data/same", "file"), file("Data/same/inner.txt"),
                                file("Data/other/x.txt", "x"), file("Data/other", "file")}),
                     {"Hostile.zip archive kept: Data/same/inner.txt: its folder could not be created"},
                     [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    RawEntry zip64 = file("Data/z64.txt", "zip64 bytes");
    zip64.zip64 = true;
    cases.push_back({"zip64 records",
                     archiveOf({zip64}),
                     {"Hostile.zip archive successfully unpacked"},
                     [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/z64.txt"), "zip64 bytes"); }});
    RawEntry streamed = file("Data/streamed.txt", "after the data");
    streamed.descriptor = true;
    cases.push_back(
        {"data descriptors",
         archiveOf({streamed}),
         {"Hostile.zip archive successfully unpacked"},
         [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/streamed.txt"), "after the data"); }});
    RawEntry secret = file("Data/secret.txt", "not really secret");
    secret.encrypted = true;
    cases.push_back({"encrypted entries",
                     archiveOf({secret, file("Data/ok.txt", "ok")}),
                     {"Couldn't extract the file: Data/secret.txt (it is encrypted with a password)",
                      "Hostile.zip archive kept: 1 of its files cannot be unpacked"},
                     [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    RawEntry huge = file("Data/huge.bin", "small");
    // Below the size from which the packing ratio is checked, so that the reading finds the lie.
    huge.claimedSize = 100 << 20;
    cases.push_back({"a small archive that claims a huge size",
                     archiveOf({huge, file("Data/ok.txt", "ok")}),
                     {"Couldn't extract the file: Data/huge.bin",
                      "Hostile.zip archive kept: the data of Data/huge.bin is damaged or cut short"},
                     [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    RawEntry huge64 = file("Data/huge64.bin", "small");
    huge64.zip64 = true;
    huge64.claimedSize = std::uint64_t{1} << 62;
    cases.push_back({"a claimed size past any disk",
                     archiveOf({huge64, file("Data/ok.txt", "ok")}),
                     {"Hostile.zip archive kept: it would unpack to more than 16 GiB"},
                     [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    {
        // A hundred directory entries over one block, each header inside the one before's data.
        RawZip bomb;
        bomb.add(file("Data/kernel.bin", std::string(100000, 'k')));
        for (int i = 0; i < 100; ++i) bomb.alias("Data/copy" + std::to_string(i) + ".bin", 0);
        cases.push_back(
            {"entries sharing stored data",
             bomb.bytes(),
             {"Hostile.zip archive kept: its entries Data/kernel.bin and Data/copy0.bin share stored "
              "data"},
             [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    }
    {
        std::string overlapping = archiveOf(
            {file("Data/a.bin", std::string(1000, 'a')), file("Data/b.bin", std::string(1000, 'b'))});
        // The second entry's directory record points into the first entry's data.
        const std::size_t directory = overlapping.find("PK\x01\x02");
        const std::size_t second = overlapping.find("PK\x01\x02", directory + 4);
        overlapping[second + 42] = 100;
        overlapping[second + 43] = 0;
        cases.push_back({"an entry that begins inside another",
                         overlapping,
                         {"share stored data"},
                         [](const fs::path& mod) { EXPECT_FALSE(fs::exists(mod)); }});
    }
    cases.push_back({"control characters in names",
                     archiveOf({file("Data/../a\r\n[error] forged.txt"), file("Data/ok.txt", "ok")}),
                     {"Skipped archive entry Data/../a\\x0D\\x0A[error] forged.txt"},
                     [](const fs::path& mod) { EXPECT_EQ(readFile(mod / "Data/ok.txt"), "ok"); }});
    cases.push_back({"not a zip archive",
                     "MZ\x90 plainly not an archive",
                     {"Couldn't open the archive: ", "Hostile.zip archive could not be processed"}});
    // A copy under way: kept without a word of damage, and unpacked once whole.
    cases.push_back({"an empty file", "", {"Hostile.zip archive is incomplete ("}});
    cases.push_back(
        {"a truncated archive", good.substr(0, good.size() / 2), {"Hostile.zip archive is incomplete ("}});
    std::string cut = good;
    cut.erase(40, 2000);  // the data is short of what the directory says; the directory itself is intact
    cases.push_back({"entry data cut short", cut, {}});
    return cases;
}

// The standard library under Wine cannot remove a tree whose paths pass a few thousand characters, and one
// left behind stops the next run that gets the same process id: renamed to one letter each, folder by folder
// from the top, the tree can be removed.
void shortenFolderNames(const fs::path& top) {
    std::error_code ec;
    fs::path folder = top;
    for (int letter = 0; fs::is_directory(folder, ec); ++letter) {
        fs::path next;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && it->path().filename().native().size() > 1) {
                next = folder / std::string(1, static_cast<char>('a' + letter % 26));
                fs::rename(it->path(), next, ec);
                break;
            }
        if (next.empty()) break;
        folder = next;
    }
}

TEST(HostileArchiveTest, EachEndsLoggedInsideItsFolderAndTheOtherArchiveImports) {
    for (HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        LogCapture log;
        // Two levels above the game's folder, to see writes that climb out of it.
        fs::create_directories("outer/game/quendakit");
        fs::current_path("outer/game");
        writeFile("quendakit/Hostile.zip", c.archive);
        writeFile("quendakit/Good.zip", archiveOf({file("Data/good.txt", "good")}));
        {
            ArchiveImporter importer;
            importer.scanArchives();
        }

        for (const std::string& line : c.logLines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(log.brokenLine(), "") << "a name broke a log line";
        EXPECT_TRUE(log.contains("Hostile.zip archive successfully") ||
                    log.contains("Hostile.zip archive could not") ||
                    log.contains("Hostile.zip archive kept") ||
                    log.contains("Hostile.zip archive is incomplete"))
            << "no outcome line for the archive";
        EXPECT_EQ(readFile("quendakit/Good/Data/good.txt"), "good");
        EXPECT_FALSE(fs::exists("quendakit/Good.zip"));

        // Every entry is judged where its parent lists it. A folder inside the mod folder that Windows
        // cannot open again by name (Wine refuses some names an archive can hold) is not descended into:
        // whatever it holds lies inside the mod folder too. Nor is one already walked: Windows reads a name
        // with trailing dots or spaces as the name without them, which can lead back up.
        std::vector<FolderIdentity> walked;
        std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
            FolderIdentity identity;
            if (readFolderIdentity(folder.c_str(), identity)) {
                if (std::find(walked.begin(), walked.end(), identity) != walked.end()) return;
                walked.push_back(identity);
            }
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                const std::string rel = it->path().lexically_relative(dir.path()).generic_string();
                const bool allowed = rel == "outer" || rel == "outer/game" || rel == "outer/game/quendakit" ||
                                     rel == "outer/game/quendakit/Hostile.zip" ||
                                     rel == "outer/game/quendakit/quendakit.origins.json" ||
                                     rel.starts_with("outer/game/quendakit/Hostile/") ||
                                     rel == "outer/game/quendakit/Hostile" ||
                                     rel.starts_with("outer/game/quendakit/Good");
                EXPECT_TRUE(allowed) << "written outside the mod folder: " << rel;
                std::error_code kindError;
                if (it->is_directory(kindError) && !it->is_symlink(kindError)) walk(it->path());
            }
        };
        walk(dir.path());
        c.check(fs::path("quendakit/Hostile"));
        shortenFolderNames(fs::path("quendakit/Hostile"));
        fs::current_path(dir.path());
    }
}

// An archive whose name leaves no folder of its own ("...zip" has the stem "..") must not unpack into the
// game's folder or the mods root, over the game's files or the player's settings.
TEST(HostileArchiveTest, ArchiveNamesThatNameNoFolderOfTheirOwnAreRefused) {
    WorkDir dir;
    LogCapture log;
    fs::create_directories("game/quendakit");
    fs::current_path("game");
    writeFile("quendakit/settings.json", "{\"language\": 0}");
    const std::string archive = archiveOf({file("Pack/Data/evil.txt"), file("Pack/settings.json", "{}")});
    for (const char* name : {"...zip", "..zip", ". ..zip"}) writeFile(fs::path("quendakit") / name, archive);
    {
        ArchiveImporter importer;
        importer.scanArchives();
    }
    EXPECT_TRUE(log.contains("...zip archive kept: its name gives no folder of its own. Rename the archive"));
    EXPECT_EQ(readFile("quendakit/settings.json"), "{\"language\": 0}");
    EXPECT_FALSE(fs::exists("Data")) << "unpacked into the game's folder";
    EXPECT_FALSE(fs::exists("quendakit/Data")) << "unpacked into the mods root";
    fs::current_path(dir.path());
}

#ifndef _WIN32
// A write that fails half-way (the disk filled up) must neither leave a cut-off file for the game nor delete
// the only copy of the mod, nor change an earlier version. A file size limit fails the write of the large
// file as a full disk would.
TEST(HostileArchiveTest, DiskFullWhileUnpackingKeepsTheArchiveAndTheOldVersion) {
    WorkDir dir;
    LogCapture log;
    const std::string archive =
        archiveOf({file("Data/small.txt", "small"), file("Data/big.bin", std::string(300000, 'b'))});
    writeFile("quendakit/Mod.zip", archive);
    writeFile("quendakit/Mod/Data/small.txt", "old small");
    {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ArchiveImporter importer;
        importer.scanArchives();
        setrlimit(RLIMIT_FSIZE, &old);
    }
    EXPECT_TRUE(
        log.contains("[warning] Mod.zip archive kept: Data/big.bin: the file could not be written; "
                     "nothing was changed"));
    EXPECT_FALSE(log.contains("Mod.zip archive successfully"));
    EXPECT_EQ(readFile("quendakit/Mod.zip"), archive);
    EXPECT_FALSE(fs::exists("quendakit/Mod/Data/big.bin"));
    EXPECT_EQ(readFile("quendakit/Mod/Data/small.txt"), "old small");
    EXPECT_FALSE(fs::exists("quendakit/quendakit.unpacking"));

    // Space again: the next scan finishes the job and only then lets the archive go.
    ArchiveImporter importer;
    importer.scanArchives();
    EXPECT_EQ(readFile("quendakit/Mod/Data/big.bin"), std::string(300000, 'b'));
    EXPECT_EQ(readFile("quendakit/Mod/Data/small.txt"), "small");
    EXPECT_FALSE(fs::exists("quendakit/Mod.zip"));
}
#endif

}  // namespace
}  // namespace qk

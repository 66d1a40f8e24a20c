#include "mods/archive_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "settings/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"
#include "zip_maker.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::makeZip;
using test::readFile;
using test::WorkDir;
using test::writeFile;
using test::ZipEntry;

// Every file and folder under `root`, relative to it, generic form; folders end in '/'.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).generic_string();
        found.insert(e.is_directory() ? rel + "/" : rel);
    }
    return found;
}

std::vector<ZipEntry> entries(std::initializer_list<const char*> names) {
    std::vector<ZipEntry> out;
    for (const char* n : names) out.push_back({n, std::string("content of ") + n});
    return out;
}

class ArchiveImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(kModsRoot);
        ArchiveImporter::create();
    }
    void TearDown() override { ArchiveImporter::destroy(); }
    ArchiveImporter& importer() { return *ArchiveImporter::instance(); }

    WorkDir dir;
    LogCapture log;
};

TEST_F(ArchiveImporterTest, ExamplesTable) {
    struct Row {
        std::initializer_list<const char*> entries;
        std::set<std::string> extracted;  // under quendakit/Mod/
        bool unpacked;
    };
    const Row rows[] = {
        {{"Data/", "Data/a.dds", "readme.txt"}, {"Data/", "Data/a.dds"}, true},
        {{"Big Pack/readme.txt", "Big Pack/Data/x.nif", "other/y.txt"},
         {"readme.txt", "Data/", "Data/x.nif"},
         true},
        {{"Data/a.dds", "extra/Data/b.dds", "docs/c.txt"},
         {"Data/", "Data/a.dds", "extra/", "extra/Data/", "extra/Data/b.dds"},
         true},
        {{"Pack/Database/z.bin", "Pack/Data/x.nif"},
         {"Database/", "Database/z.bin", "Data/", "Data/x.nif"},
         true},
        {{"MyData/Data/x.nif"}, {"Data/", "Data/Data/", "Data/Data/x.nif"}, true},
        {{"Docs/DataSheet.pdf", "Docs/Data/a.dds"}, {"DataSheet.pdf", "Data/", "Data/a.dds"}, true},
        {{"textures/x.dds"}, {}, false},
    };
    for (const Row& row : rows) {
        fs::remove_all("quendakit/Mod");
        makeZip("quendakit/Mod.zip", entries(row.entries));
        LogCapture local;
        importer().scanArchives();
        SCOPED_TRACE(*row.entries.begin());
        EXPECT_EQ(tree("quendakit/Mod"), row.extracted);
        EXPECT_EQ(fs::exists("quendakit/Mod.zip"), !row.unpacked);
        if (row.unpacked) {
            EXPECT_TRUE(local.contains("[info] Mod.zip archive successfully unpacked"));
            EXPECT_TRUE(local.contains("[info] Mod.zip archive successfully deleted"));
        } else {
            EXPECT_TRUE(local.contains("[warning] No folder starting with 'Data' was found in the archive."));
            EXPECT_TRUE(local.contains("[warning] Mod.zip archive could not be processed"));
            EXPECT_FALSE(fs::exists("quendakit/Mod"));
        }
    }
}

TEST_F(ArchiveImporterTest, ExtractsBytesAndStampsTheEntryTime) {
    const std::time_t stamp = 1500000000;  // an even second: DOS times have two-second steps
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    makeZip("quendakit/Mod.zip", {{"Data/big.bin", big, stamp}, {"Data/s.txt", "small", stamp}});
    importer().scanArchives();
    EXPECT_EQ(readFile("quendakit/Mod/Data/big.bin"), big);
    EXPECT_EQ(readFile("quendakit/Mod/Data/s.txt"), "small");
    auto written = fs::last_write_time("quendakit/Mod/Data/s.txt");
    auto expected = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(
                        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(stamp));
    EXPECT_LT(std::chrono::abs(written - expected), std::chrono::seconds(5));
}

TEST_F(ArchiveImporterTest, EntriesThatWouldLeaveTheModFolderArePassedOver) {
    makeZip("quendakit/Top.zip", entries({"Data/ok.dds", "Data/../../evil.txt", "C:/Data/x", "/Data/abs.txt",
                                          "Data\\..\\..\\evil2.txt"}));
    makeZip("quendakit/Nested.zip", entries({"Big Pack/Data/ok.dds", "Big Pack/../evil3.txt"}));
    importer().scanArchives();
    EXPECT_EQ(tree("quendakit/Top"), (std::set<std::string>{"Data/", "Data/ok.dds"}));
    EXPECT_EQ(tree("quendakit/Nested"), (std::set<std::string>{"Data/", "Data/ok.dds"}));
    for (const char* evil :
         {"evil.txt", "evil2.txt", "evil3.txt", "quendakit/evil.txt", "quendakit/evil3.txt"})
        EXPECT_FALSE(fs::exists(evil)) << evil;
}

TEST_F(ArchiveImporterTest, OnlyRegularFilesWithTheExactExtensionAreArchives) {
    makeZip("quendakit/Upper.ZIP", entries({"Data/a"}));
    makeZip("quendakit/Mixed.Zip", entries({"Data/a"}));
    makeZip("quendakit/.zip", entries({"Data/a"}));
    fs::create_directories("quendakit/Folder.zip/Data");
    importer().scanArchives();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(tree(kModsRoot),
              (std::set<std::string>{"Upper.ZIP", "Mixed.Zip", ".zip", "Folder.zip/", "Folder.zip/Data/"}));
}

TEST_F(ArchiveImporterTest, ArchiveThatDoesNotOpenStaysAndIsRetried) {
    writeFile("quendakit/Broken.zip", "this is not a zip archive at all");
    importer().scanArchives();
    EXPECT_TRUE(log.contains("[warning] Couldn't open the archive: quendakit"));
    EXPECT_TRUE(log.contains("[warning] Broken.zip archive could not be processed"));
    EXPECT_TRUE(fs::exists("quendakit/Broken.zip"));
    EXPECT_FALSE(fs::exists("quendakit/Broken"));
}

TEST_F(ArchiveImporterTest, ExistingModFolderIsUpdatedInPlace) {
    writeFile("quendakit/Mod/Data/old.dds", "old");
    writeFile("quendakit/Mod/Data/a.dds", "previous");
    makeZip("quendakit/Mod.zip", {{"Data/a.dds", "new"}});
    importer().scanArchives();
    EXPECT_EQ(readFile("quendakit/Mod/Data/a.dds"), "new");
    EXPECT_EQ(readFile("quendakit/Mod/Data/old.dds"), "old");
}

TEST_F(ArchiveImporterTest, FileInTheWayOfAFolderSkipsOnlyThatEntry) {
    writeFile("quendakit/Mod/Data/textures", "a file where the archive wants a folder");
    makeZip("quendakit/Mod.zip", entries({"Data/textures/a.dds", "Data/b.dds"}));
    importer().scanArchives();
    EXPECT_TRUE(log.contains("[warning] Couldn't extract the file: Data/textures/a.dds"));
    EXPECT_EQ(readFile("quendakit/Mod/Data/b.dds"), "content of Data/b.dds");
    EXPECT_FALSE(fs::exists("quendakit/Mod.zip"));  // unpacked, if not wholly
}

TEST_F(ArchiveImporterTest, SeveralArchivesEachGetTheirFolder) {
    makeZip("quendakit/One.zip", entries({"Data/1.dds"}));
    makeZip("quendakit/Two.v2.zip", entries({"Data/2.dds"}));
    importer().scanArchives();
    EXPECT_TRUE(fs::exists("quendakit/One/Data/1.dds"));
    EXPECT_TRUE(fs::exists("quendakit/Two.v2/Data/2.dds"));
    EXPECT_FALSE(fs::exists("quendakit/One.zip"));
    EXPECT_FALSE(fs::exists("quendakit/Two.v2.zip"));
}

TEST_F(ArchiveImporterTest, UnpackResolvesNamesInsideTheModsRoot) {
    makeZip("quendakit/Named.zip", entries({"Data/n.dds"}));
    EXPECT_TRUE(importer().unpack("Named"));
    EXPECT_TRUE(fs::exists("quendakit/Named/Data/n.dds"));
    EXPECT_TRUE(importer().unpack("quendakit/Named.zip"));
    EXPECT_FALSE(importer().unpack("Missing"));
    EXPECT_TRUE(log.contains("[warning] Couldn't open the archive: quendakit"));
    EXPECT_TRUE(importer().findDataFolder().empty()) << "closed after every unpack";
}

TEST_F(ArchiveImporterTest, NoArchivesMeansNoLogAndNoChange) {
    writeFile("quendakit/settings.json", "{}");
    importer().scanArchives();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(tree(kModsRoot), (std::set<std::string>{"settings.json"}));
}

#ifdef _WIN32
TEST_F(ArchiveImporterTest, ArchiveHeldOpenIsUnpackedAgainLater) {
    makeZip(L"quendakit/M\u00F6d.zip", entries({"Data/a.dds"}));
    HANDLE held = CreateFileW(fs::absolute(L"quendakit/M\u00F6d.zip").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    importer().scanArchives();
    EXPECT_TRUE(fs::exists(L"quendakit/M\u00F6d/Data/a.dds"));
    EXPECT_TRUE(log.contains("[error] Failed to delete archive M"));
    CloseHandle(held);
    importer().scanArchives();
    EXPECT_FALSE(fs::exists(L"quendakit/M\u00F6d.zip"));
}
#endif

}  // namespace
}  // namespace qk

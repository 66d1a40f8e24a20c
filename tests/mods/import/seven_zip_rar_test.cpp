// .7z and .rar mods are imported by the rules of .zip ones: the same Data folder, the same names kept out of
// the game's folder, the same log lines, and the archive deleted only when every selected entry was written.
// Hostile archives of both formats each end with their log line, beside a well-made archive that still
// imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mods/import/archive_importer.h"
#include "stream_archive_makers.h"
#include "stream_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::RarArchiveFlags;
using test::rarOf;
using test::readFile;
using test::sevenZipOf;
using test::StreamEntry;
using test::WorkDir;
using test::writeFile;

using Kind = StreamEntry::Kind;

// The one-byte default body serves rows that look only at names and log lines; rows that check
// what was written pass their own data.
StreamEntry file(std::string name, std::string data = "x") {
    return StreamEntry{std::move(name), std::move(data)};
}
StreamEntry folder(std::string name) {
    return StreamEntry{std::move(name), "", Kind::directory};
}
// The second field, which holds a file's contents elsewhere, carries the link's target here.
StreamEntry link(std::string name, std::string target) {
    return StreamEntry{std::move(name), std::move(target), Kind::symlink};
}

// One archive and all that must be true after importing it. The log lines are fragments, so a row
// can stop before text that varies, as "archive is incomplete (" does. An empty `files` with the
// mod folder in `absent` says that nothing at all was unpacked.
struct Case {
    const char* what;
    std::string archiveName;  // in the mods root
    std::string bytes;
    std::vector<std::string> logLines;                       // each must appear in the log
    bool kept;                                               // the archive is still there after the import
    std::vector<std::pair<std::string, std::string>> files;  // under the mods root, with their bytes
    std::vector<std::string> absent;                         // under the mods root
};

// Builds the whole table in memory before any case runs: first the rows shared by both formats,
// then those only the RAR writer can express, then real archives from the fixtures. Nothing
// touches the disk here; the test writes each row's bytes into its own work folder.
std::vector<Case> cases() {
    std::vector<Case> rows;
    // Both formats take every row that a writer for it can express.
    for (const char* ext : {".7z", ".rar"}) {
        // This one flag picks the writer in `make`, so the bytes always match the extension of the
        // loop. The lambda holds it by reference and is called only within the same turn of the
        // loop.
        const bool seven = std::string(ext) == ".7z";
        auto make = [&](const std::vector<StreamEntry>& entries) {
            return seven ? sevenZipOf(entries) : rarOf(entries);
        };
        // The mod folder's name is the archive's without its extension, so "Mod.7z" and "Mod.rar"
        // both unpack to "Mod" and the rows can share their expected paths.
        const std::string mod = std::string("Mod") + ext;
        const std::string unpacked = mod + " archive successfully unpacked";
        const std::string deleted = mod + " archive successfully deleted";
        const std::string kept = mod + " archive kept: ";
        // With Data at the top of the archive, the readme beside it is not selected. Leaving it
        // out is no failure, so the archive is still deleted.
        rows.push_back({"Data at the top",
                        mod,
                        make({folder("Data"), file("Data/a.dds", "aaa"), file("readme.txt", "r")}),
                        {unpacked, deleted},
                        false,
                        {{"Mod/Data/a.dds", "aaa"}},
                        {"Mod/readme.txt"}});
        // The chosen folder is "Big Pack/Data", so the prefix "Big Pack/" is cut from every name
        // below it: "Big Pack/Data/x.nif" becomes "Mod/Data/x.nif", and the readme beside Data
        // comes along. "other/y.txt" lies outside that prefix and is left behind.
        rows.push_back({"Data nested, with files beside it",
                        mod,
                        make({file("Big Pack/readme.txt", "r"), file("Big Pack/Data/x.nif", "x"),
                              file("other/y.txt", "y")}),
                        {unpacked, deleted},
                        false,
                        {{"Mod/readme.txt", "r"}, {"Mod/Data/x.nif", "x"}},
                        {"Mod/other", "Mod/Big Pack"}});
        // Three names compete, and the wrong ones come first in the archive. Choosing
        // "Original/Data" would put "old" in Mod/Data/x.txt, and choosing "DataSheet.pdf" would
        // cut "Docs/" and leave Mod/DataSheet.pdf. With the top Data chosen nothing is cut, so the
        // deeper copy keeps its full path.
        rows.push_back({"a folder named exactly Data wins over a deeper one and a longer name",
                        mod,
                        make({file("Docs/DataSheet.pdf", "pdf"), file("Original/Data/x.txt", "old"),
                              file("Data/x.txt", "new")}),
                        {unpacked},
                        false,
                        {{"Mod/Data/x.txt", "new"}, {"Mod/Original/Data/x.txt", "old"}},
                        {"Mod/DataSheet.pdf"}});
        // "MyData/" also contains the text "Data/". A cut at its first occurrence, two characters
        // in, would give "Data/Data/y.txt"; the cut has to come at the start of a whole folder
        // name, which gives "Data/y.txt".
        rows.push_back({"the prefix is cut where the chosen folder begins",
                        mod,
                        make({file("MyData/Data/y.txt", "y")}),
                        {unpacked},
                        false,
                        {{"Mod/Data/y.txt", "y"}},
                        {"Mod/Data/Data"}});
        rows.push_back({"no Data folder",
                        mod,
                        make({file("textures/x.dds")}),
                        {"No folder starting with 'Data' was found in the archive.",
                         mod + " archive could not be processed"},
                        true,
                        {},
                        {"Mod"}});
        // Counted from Mod, both bad names climb out to the game folder: Data/../../../ passes Mod
        // and quendakit, and the second has one more folder and one more step up. Such entries are
        // skipped and do not count as failures, so ok.txt is unpacked and the archive goes.
        rows.push_back({"traversal",
                        mod,
                        make({file("Data/../../../escape1.txt"), file("Data/a/../../../../escape2.txt"),
                              file("Data/ok.txt", "ok")}),
                        {"Skipped archive entry Data/../../../escape1.txt",
                         "Skipped archive entry Data/a/../../../../escape2.txt", unpacked},
                        false,
                        {{"Mod/Data/ok.txt", "ok"}},
                        {}});
        // Both bad names hold a Data folder of their own, so they must be turned down for being
        // absolute and not for lacking one. The drive letter form is expected to be skipped on
        // every platform, not just on Windows.
        rows.push_back(
            {"absolute names",
             mod,
             make({file("Data/ok.txt", "ok"), file("/etc/Data/abs1.txt"), file("C:/Data/abs2.txt")}),
             {"Skipped archive entry /etc/Data/abs1.txt", "Skipped archive entry C:/Data/abs2.txt", unpacked},
             false,
             {{"Mod/Data/ok.txt", "ok"}},
             {}});
        // Unlike a skipped traversal name, a link makes the import fail as a whole: ok.txt is not
        // unpacked either, the Mod folder must not exist, and the archive stays. The count in the
        // last line covers both links.
        rows.push_back({"a link is not followed",
                        mod,
                        make({file("Data/ok.txt", "ok"), link("Data/passwd", "/etc/passwd"),
                              link("Data/up", "../../..")}),
                        {"Couldn't extract the file: Data/passwd (it is a link, and links inside an archive "
                         "are not unpacked)",
                         kept + "2 of its files cannot be unpacked"},
                        true,
                        {},
                        {"Mod"}});
        // Windows reserves names such as AUX even with an extension, so aux.dds cannot be an
        // ordinary file there. The row has no platform condition: the archive is kept everywhere,
        // and ok.txt is held back with it.
        rows.push_back({"Windows device names",
                        mod,
                        make({file("Data/aux.dds"), file("Data/ok.txt", "ok")}),
                        {"Couldn't extract the file: Data/aux.dds (\"aux.dds\" is a Windows device name)",
                         kept + "1 of its files"},
                        true,
                        {},
                        {"Mod"}});
        // Written raw, the CR and LF would end the log line and let the rest of the name pass for
        // an entry of its own. The log must show them as the text \x0D\x0A. The ".." is there so
        // that the name is skipped and therefore logged.
        rows.push_back({"control characters in names",
                        mod,
                        make({file("Data/../a\r\n[error] forged.txt"), file("Data/ok.txt", "ok")}),
                        {"Skipped archive entry Data/../a\\x0D\\x0A[error] forged.txt", unpacked},
                        false,
                        {{"Mod/Data/ok.txt", "ok"}},
                        {}});
        rows.push_back(
            {"many files",
             mod,
             [&] {
                 // Length and letter both change with the index, so data swapped between entries
                 // would show. The last file has i = 39: 3000 + 39 = 3039 bytes, and 39 % 26 = 13,
                 // which is 'n'.
                 std::vector<StreamEntry> many;
                 for (int i = 0; i < 40; ++i)
                     many.push_back(file("Data/f" + std::to_string(i) + ".txt",
                                         std::string(3000 + i, static_cast<char>('a' + i % 26))));
                 return make(many);
             }(),
             {unpacked, deleted},
             false,
             {{"Mod/Data/f0.txt", std::string(3000, 'a')}, {"Mod/Data/f39.txt", std::string(3039, 'n')}},
             {}});
        // A well-formed archive cut in half. A .7z keeps the header that lists its files at the
        // end, so the first half has lost its list of entries; the importer must report an
        // incomplete archive and keep it.
        const std::string good = make({file("Data/t.txt", std::string(4000, 't'))});
        rows.push_back({"truncated",
                        mod,
                        good.substr(0, good.size() / 2),
                        {mod + " archive is incomplete ("},
                        true,
                        {},
                        {"Mod"}});
        rows.push_back({"not an archive at all",
                        mod,
                        "MZ\x90 plainly not an archive",
                        {"Couldn't open the archive: ", mod + " archive could not be processed"},
                        true,
                        {},
                        {"Mod"}});
        // The bytes are a valid archive, so the name alone decides here. The line must name the
        // small-letter extension of the same format.
        rows.push_back(
            {"the extension in capitals",
             std::string("Mod") + (seven ? ".7Z" : ".RAR"),
             make({file("Data/a.dds")}),
             {std::string("is not unpacked: only names ending in \"") + ext + "\" in small letters"},
             true,
             {},
             {"Mod"}});
        // Again a complete archive under a telling name: "Mod.7z.001" is turned down by its
        // numbered ending, without regard to its contents.
        rows.push_back({"one part of a split archive",
                        mod + ".001",
                        make({file("Data/a.dds")}),
                        {"is not unpacked: it is one part of an archive split into several files"},
                        true,
                        {},
                        {"Mod"}});
        rows.push_back({"a Cyrillic archive name",
                        std::string("Мод") + ext,
                        make({file("Data/a.dds")}),
                        {"archive kept: Cyrillic in name"},
                        true,
                        {},
                        {"Мод"}});
    }
    // What only a hand-written header can say (RAR).
    StreamEntry huge = file("Data/huge.bin", "small");
    // 2^40 bytes is 1 TiB, against a limit of 16 GiB, while the real body is five bytes. The
    // refusal must therefore come from the stated size. The 64-bit operand is needed, as shifting
    // a 32-bit int by 40 is undefined.
    huge.claimedSize = std::uint64_t{1} << 40;
    rows.push_back({"a size past any disk",
                    "Mod.rar",
                    rarOf({huge, file("Data/ok.txt", "ok")}),
                    {"Mod.rar archive kept: it would unpack to more than 16 GiB"},
                    true,
                    {},
                    {"Mod"}});
    StreamEntry liar = file("Data/liar.bin", std::string(5000, 'l'));
    // The body has 5000 bytes where the header says 10. This comes out only while the data is
    // read, yet the Mod folder must still be absent afterwards, so the good ok.txt may not be left
    // behind either.
    liar.claimedSize = 10;
    rows.push_back({"data longer than the header says",
                    "Mod.rar",
                    rarOf({liar, file("Data/ok.txt", "ok")}),
                    {"Couldn't extract the file: Data/liar.bin",
                     "Mod.rar archive kept: the data of Data/liar.bin is damaged or cut short"},
                    true,
                    {},
                    {"Mod"}});
    StreamEntry secret = file("Data/secret.txt", "not really secret");
    // Only the flag is set here, so the entry has to be refused for what its header says.
    secret.encrypted = true;
    rows.push_back({"encrypted",
                    "Mod.rar",
                    rarOf({secret, file("Data/ok.txt", "ok")}),
                    {"Couldn't extract the file: Data/secret.txt (it is encrypted with a password)",
                     "Mod.rar archive kept: 1 of its files cannot be unpacked"},
                    true,
                    {},
                    {"Mod"}});
    rows.push_back({"one volume of several",
                    "Mod.part1.rar",
                    rarOf({file("Data/a.dds", "a")}, RarArchiveFlags{true, false}),
                    {"Mod.part1.rar archive kept: it is one volume of an archive split into several files"},
                    true,
                    {},
                    {"Mod.part1"}});
    std::string cut =
        rarOf({file("Data/a.txt", std::string(3000, 'a')), file("Data/b.txt", std::string(3000, 'b'))});
    // The subtraction needs an archive of more than 2000 bytes, or the size would wrap round. With
    // bodies stored as they are, the end block of 7 bytes and 1993 of b.txt's 3000 bytes go. The
    // row asks only that b.txt is absent and leaves open whether a.txt was written.
    cut.resize(cut.size() - 2000);
    rows.push_back({"entry data cut short",
                    "Mod.rar",
                    cut,
                    {"Mod.rar archive is incomplete ("},
                    true,
                    {},
                    {"Mod/Data/b.txt"}});
    {
        // The writer stalled between two entries: what is there reads as a whole archive of the first, but
        // without its end block it is a copy still under way.
        const StreamEntry first = file("Data/a.txt", std::string(300, 'a'));
        const std::string one = rarOf({first});
        const std::string two = rarOf({first, file("Data/b.txt", "bbb")});
        // Both archives begin with the same entry, so the place where the end block starts in
        // `one` is where the second entry starts in `two`. Cutting `two` there leaves a.txt whole
        // and no trace of b.txt, which only the missing end block gives away.
        const std::size_t between = one.size() - 7;  // RAR 4's end-of-archive block
        rows.push_back({"cut between two entries",
                        "Mod.rar",
                        two.substr(0, between),
                        {"Mod.rar archive is incomplete (no end-of-archive"},
                        true,
                        {},
                        {"Mod"}});
    }
    // libarchive's own test archives (fixtures/README.md): real compressors and encryption. None holds a
    // Data folder, so each must end in its line without a file written.
    auto fixture = [](std::string_view name) {
        for (const test::Fixture& f : test::kFixtures)
            if (f.name == name) return std::string(f.bytes);
        // ADD_FAILURE marks the test as failed and goes on. FAIL() would not compile here, because
        // it returns without a value and this lambda must return a string. A misspelt name
        // therefore gives an empty archive and a message that names it.
        ADD_FAILURE() << "no fixture " << name;
        return std::string();
    };
    // RAR keeps a Unix file's mode as it is; some packers store the permissions alone, with no file type.
    rows.push_back({"a file whose mode has no type",
                    "Mod.rar",
                    rarOf({{"Data/plain.txt", "plain", StreamEntry::Kind::untypedFile}}),
                    {"Mod.rar archive successfully unpacked"},
                    false,
                    {{"Mod/Data/plain.txt", "plain"}},
                    {}});
    const std::vector<std::string> noData = {"No folder starting with 'Data' was found in the archive.",
                                             "Mod.rar archive could not be processed"};
    rows.push_back({"solid, compressed (RAR 5)",
                    "Mod.rar",
                    fixture("test_read_format_rar5_solid.rar"),
                    noData,
                    true,
                    {},
                    {"Mod"}});
    // Only the data is encrypted, so the names can be listed and the search for a Data folder ends
    // the import before a password matters. In the next row the names are encrypted too, and the
    // archive already fails to open.
    rows.push_back({"encrypted data (RAR 4)",
                    "Mod.rar",
                    fixture("test_read_format_rar_encryption_data.rar"),
                    noData,
                    true,
                    {},
                    {"Mod"}});
    rows.push_back({"encrypted names (RAR 4)",
                    "Mod.rar",
                    fixture("test_read_format_rar_encryption_header.rar"),
                    {"Couldn't open the archive: ", "Mod.rar archive could not be processed"},
                    true,
                    {},
                    {"Mod"}});
    // This archive has no Data folder either, but the expected line is about the volume: that
    // check has to come before the search for Data, or the player would get a misleading reason.
    rows.push_back({"one volume of several (RAR 5)",
                    "Mod.part01.rar",
                    fixture("test_read_format_rar5_multiarchive_solid.volume1.rar"),
                    {"Mod.part01.rar archive kept: it is one volume of an archive split into several files"},
                    true,
                    {},
                    {"Mod.part01"}});
    rows.push_back({"encrypted data (7z)",
                    "Mod.7z",
                    fixture("test_read_format_7zip_encryption.7z"),
                    {"No folder starting with 'Data' was found in the archive.",
                     "Mod.7z archive could not be processed"},
                    true,
                    {},
                    {"Mod"}});
    rows.push_back({"encrypted names (7z)",
                    "Mod.7z",
                    fixture("test_read_format_7zip_encryption_header.7z"),
                    {"Couldn't open the archive: ", "Mod.7z archive could not be processed"},
                    true,
                    {},
                    {"Mod"}});
    return rows;
}

// Nothing may appear outside the mods root's own archives and their folders, up to two levels above the game
// (beside the import's own record of where each mod came from).
void expectNothingOutside(const fs::path& top, const std::string& archiveName, const std::string& modFolder) {
    for (fs::recursive_directory_iterator it(top), end; it != end; ++it) {
        const std::string rel = it->path().lexically_relative(top).generic_string();
        // The mod folder is allowed by its exact name or with a slash after it, so a stray sibling
        // such as "Mod2" is still caught. The "Good" prefix covers both the companion archive and
        // its folder. The paths are in generic form, so the comparison works with Windows
        // separators too.
        const bool allowed = rel == "outer" || rel == "outer/game" || rel == "outer/game/quendakit" ||
                             rel == "outer/game/quendakit/quendakit.origins.json" ||
                             rel == "outer/game/quendakit/" + archiveName ||
                             rel == "outer/game/quendakit/" + modFolder ||
                             rel.starts_with("outer/game/quendakit/" + modFolder + "/") ||
                             rel.starts_with("outer/game/quendakit/Good");
        EXPECT_TRUE(allowed) << "written outside the mod folder: " << rel;
        // A link is judged by its own name and never entered, so the walk cannot wander out of the
        // work folder.
        if (it->is_symlink()) it.disable_recursion_pending();
    }
}

// Runs each row in a new work folder with a new log, so no case sees another's files or lines. The
// game sits two levels down, at outer/game, so that an entry climbing out of the mods root still
// lands inside the tree that is searched at the end.
TEST(SevenZipRarTest, EachArchiveEndsWithItsLineInsideItsFolder) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.what) + " (" + c.archiveName + ")");
        WorkDir dir;
        LogCapture log;
        fs::create_directories("outer/game/quendakit");
        fs::current_path("outer/game");
        // The names are UTF-8. On Windows a path made from a plain narrow string would be read in
        // the system code page, and the Cyrillic row would get another name.
        const fs::path archive = fs::u8path(c.archiveName);
        writeFile(fs::path("quendakit") / archive, c.bytes);
        // The companion is there in every case, to show that a bad archive does not stop the scan
        // for the others.
        writeFile("quendakit/Good.7z", sevenZipOf({file("Data/good.txt", "good")}));
        {
            // The inner scope ends the importer before the checks, so they see what is left once
            // it is gone.
            ArchiveImporter importer;
            importer.scanArchives();
        }
        for (const std::string& line : c.logLines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(log.brokenLine(), "") << "a name broke a log line";
        EXPECT_EQ(fs::exists(fs::path("quendakit") / archive), c.kept);
        if (c.kept) {
            // A kept archive must also be untouched, byte for byte; its mere presence would not
            // show that.
            EXPECT_EQ(readFile(fs::path("quendakit") / archive), c.bytes);
        }
        for (const auto& [path, bytes] : c.files)
            EXPECT_EQ(readFile(fs::path("quendakit") / fs::u8path(path)), bytes) << path;
        // symlink_status looks at the link itself. A plain exists() follows it, so a dangling link
        // left by the import would pass for absent.
        for (const std::string& path : c.absent)
            EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path("quendakit") / fs::u8path(path)))) << path;
        EXPECT_EQ(readFile("quendakit/Good/Data/good.txt"), "good");
        EXPECT_FALSE(fs::exists("quendakit/Good.7z"));
        // Only the last extension is dropped: "Mod.part1.rar" gives "Mod.part1", and "Mod.7z.001"
        // gives "Mod.7z".
        const std::string stem = c.archiveName.substr(0, c.archiveName.rfind('.'));
        fs::current_path(dir.path());
        expectNothingOutside(dir.path(), c.archiveName, stem);
    }
}

// Two archives for one mod folder (the same name, or one in another letter case): the newer is unpacked and
// both stay until the player deletes one, so that neither's files are lost to the other.
TEST(SevenZipRarTest, TwoArchivesForOneFolderUnpackTheNewerAndKeepBoth) {
    WorkDir dir;
    LogCapture log;
    fs::create_directory("quendakit");
    // Both archives hold a.txt, whose text tells which one was written last; the only-older and
    // only-newer files show whether the two were mixed.
    writeFile("quendakit/foo.7z",
              sevenZipOf({file("Data/a.txt", "older"), file("Data/only-older.txt", "o")}));
    writeFile("quendakit/Foo.rar", rarOf({file("Data/a.txt", "newer"), file("Data/only-newer.txt", "n")}));
    const auto now = fs::last_write_time("quendakit/Foo.rar");
    // The times are set an hour apart because two files written in a row may get the same one. The
    // older time is counted from the other file's, not from the clock.
    fs::last_write_time("quendakit/foo.7z", now - std::chrono::hours(1));
    // One importer serves all the scans, as the checks below that a line is logged once look at
    // repeated scans by the same object.
    ArchiveImporter importer;
    for (int scan = 0; scan < 2; ++scan) {
        importer.scanArchives();
        EXPECT_TRUE(fs::exists("quendakit/foo.7z"));
        EXPECT_TRUE(fs::exists("quendakit/Foo.rar"));
        EXPECT_EQ(readFile("quendakit/Foo/Data/a.txt"), "newer");
        EXPECT_TRUE(fs::exists("quendakit/Foo/Data/only-newer.txt"));
        EXPECT_FALSE(fs::exists("quendakit/Foo/Data/only-older.txt"));
    }
    // Said once, not at every reload; the newer archive is not read again either.
    EXPECT_EQ(log.count("foo.7z archive kept: Foo.rar goes into the same mod folder \"Foo\" and is newer"),
              1);
    EXPECT_EQ(
        log.count("Foo.rar archive not deleted: foo.7z goes into the same mod folder; it is deleted once "
                  "that archive is gone"),
        1);
    EXPECT_EQ(log.count("Foo.rar archive successfully unpacked"), 1);

    // With its rival gone, the newer archive has nothing left to wait for: the next scan deletes
    // it, and the unpacked files stay as they were.
    fs::remove("quendakit/foo.7z");
    importer.scanArchives();
    EXPECT_FALSE(fs::exists("quendakit/Foo.rar"));
    EXPECT_EQ(readFile("quendakit/Foo/Data/a.txt"), "newer");
    EXPECT_TRUE(log.contains("Foo.rar archive successfully deleted"));
}

TEST(SevenZipRarTest, StampsTheEntryTimeAndLeavesEqualFilesAlone) {
    for (const char* ext : {".7z", ".rar"}) {
        SCOPED_TRACE(ext);
        WorkDir dir;
        LogCapture log;
        const fs::path archive = fs::path("quendakit") / (std::string("Mod") + ext);
        const std::string bytes = std::string(ext) == ".7z" ? sevenZipOf({file("Data/a.txt", "same")})
                                                            : rarOf({file("Data/a.txt", "same")});
        auto scan = [&] {
            // A successful import deletes the archive, so each scan has to write it again. The new
            // importer brings nothing in memory from the scan before.
            writeFile(archive, bytes);
            ArchiveImporter importer;
            importer.scanArchives();
            EXPECT_FALSE(fs::exists(archive));
        };
        scan();
        const auto stamped = fs::last_write_time("quendakit/Mod/Data/a.txt");
        // This must be the time that the archive makers give their entries. It goes through
        // file_clock because last_write_time uses that clock, whose epoch may differ from the
        // system clock's. Two seconds are allowed, since RAR 4 keeps DOS times, which count in
        // steps of two seconds.
        const auto expected =
            std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(1704164646));
        EXPECT_LE(std::chrono::abs(stamped - expected), std::chrono::seconds(2));
        // An update leaves a file that has the entry's bytes already alone (its time stays the player's).
        const auto later = expected + std::chrono::hours(24);
        // A day's difference stands for a change made by the player. Had the second scan written
        // the file again, its time would be back at the entry's.
        fs::last_write_time("quendakit/Mod/Data/a.txt", later);
        scan();
        EXPECT_EQ(fs::last_write_time("quendakit/Mod/Data/a.txt"), later);
        EXPECT_EQ(readFile("quendakit/Mod/Data/a.txt"), "same");
        // One that differs is written again, with the entry's time.
        writeFile("quendakit/Mod/Data/a.txt", "diff");
        // "diff" and "same" are both four bytes long, so a comparison of sizes would miss the
        // change; the contents have to be compared.
        scan();
        EXPECT_EQ(readFile("quendakit/Mod/Data/a.txt"), "same");
        EXPECT_LE(std::chrono::abs(fs::last_write_time("quendakit/Mod/Data/a.txt") - expected),
                  std::chrono::seconds(2));
    }
}

#ifndef _WIN32
// Archives packed by Debian's 7zz (LZMA2, solid, encryption, volumes, links), made from a folder `src`.
struct PackedCase {
    const char* what;
    std::string pack;  // the shell commands, run in the work folder
    std::vector<std::string> logLines;
    bool kept;  // quendakit/Mod.7z is still there
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> absent;
};

TEST(SevenZipRarTest, ArchivesPackedBy7zz) {
    ASSERT_EQ(std::system("command -v 7zz >/dev/null"), 0) << "7zz is missing: run scripts/setup.sh";
    // Ends the commands that have moved into `src`, hence the "..". Rows that stay in the work
    // folder spell out quendakit/Mod.7z themselves.
    const std::string to = " ../quendakit/Mod.7z >/dev/null";
    // With -si the entry's name comes from the command line and its data from standard input,
    // which allows names that no file on disk could have. In the pipe row `echo a |` makes that
    // input a pipe, and the entry is stored as one, while `< b` gives an ordinary file. In the
    // last row random bytes do not shrink, so 5000 of them fill more than two 2 KiB volumes; the
    // first is then renamed to look like a whole archive.
    const std::vector<PackedCase> rows = {
        {"solid, nested Data",
         "mkdir -p 'src/Big Pack/Data/sub' && for i in $(seq 1 30); do "
         "seq 1 $((i * 500)) > \"src/Big Pack/Data/sub/f$i.txt\"; done && "
         "echo r > 'src/Big Pack/readme.txt' && cd src && 7zz a -ms=on -m0=lzma2" +
             to,
         {"Mod.7z archive successfully unpacked", "Mod.7z archive successfully deleted"},
         false,
         {{"Mod/readme.txt", "r\n"}},
         {"Mod/Big Pack"}},
        {"data encrypted",
         "mkdir -p src/Data && echo a > src/Data/a.txt && cd src && 7zz a -pSECRET" + to,
         {"Couldn't extract the file: Data/a.txt", "Mod.7z archive kept: 1 of its files"},
         true,
         {},
         {"Mod/Data/a.txt"}},
        {"names encrypted",
         "mkdir -p src/Data && echo a > src/Data/a.txt && cd src && 7zz a -pSECRET -mhe=on" + to,
         {"Couldn't open the archive: ", "Mod.7z archive could not be processed"},
         true,
         {},
         {"Mod"}},
        {"a link",
         "mkdir -p src/Data && echo a > src/Data/a.txt && ln -s /etc/passwd src/Data/pw && cd src && "
         "7zz a -snl" +
             to,
         {"Couldn't extract the file: Data/pw (it is a link", "Mod.7z archive kept: 1 of its files"},
         true,
         {},
         {"Mod"}},
        {"traversal and absolute names",
         "echo a > a && 7zz a -si'Data/../../up.txt' quendakit/Mod.7z < a >/dev/null && "
         "7zz a -si'/tmp/Data/abs.txt' quendakit/Mod.7z < a >/dev/null && "
         "7zz a -si'Data/ok.txt' quendakit/Mod.7z < a >/dev/null",
         {"Skipped archive entry Data/../../up.txt", "Skipped archive entry /tmp/Data/abs.txt",
          "Mod.7z archive successfully deleted"},
         false,
         {{"Mod/Data/ok.txt", "a\n"}},
         {}},
        {"a named pipe",
         "echo a | 7zz a -si'Data/pipe.txt' quendakit/Mod.7z >/dev/null && echo b > b && "
         "7zz a -si'Data/ok.txt' quendakit/Mod.7z < b >/dev/null",
         {"Couldn't extract the file: Data/pipe.txt (it is a device or a pipe",
          "Mod.7z archive kept: 1 of its files"},
         true,
         {},
         {"Mod"}},
        {"volumes",
         "mkdir -p src/Data && head -c 5000 /dev/urandom > src/Data/a.bin && cd src && "
         "7zz a -v2k ../quendakit/Mod.7z >/dev/null && cd .. && mv quendakit/Mod.7z.001 quendakit/Mod.7z",
         {"Mod.7z.002 is not unpacked: it is one part of an archive split into several files",
          "Mod.7z archive is incomplete ("},
         true,
         {},
         {"Mod"}},
    };
    for (const PackedCase& c : rows) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        LogCapture log;
        fs::create_directories("quendakit");
        // The commands run in a child shell, so their `cd src` does not move the test itself. If
        // packing fails, the ASSERT ends the whole test and the later rows do not run.
        ASSERT_EQ(std::system(c.pack.c_str()), 0) << c.pack;
        // The packed bytes cannot be written into the table, as encryption and random data change
        // them from run to run, so they are read back before the import for the comparison below.
        const std::string packed = readFile("quendakit/Mod.7z");
        {
            ArchiveImporter importer;
            importer.scanArchives();
        }
        for (const std::string& line : c.logLines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(fs::exists("quendakit/Mod.7z"), c.kept);
        if (c.kept) {
            EXPECT_EQ(readFile("quendakit/Mod.7z"), packed);
        }
        for (const auto& [path, bytes] : c.files)
            EXPECT_EQ(readFile(fs::path("quendakit") / path), bytes) << path;
        for (const std::string& path : c.absent)
            EXPECT_FALSE(fs::exists(fs::path("quendakit") / path)) << path;
        EXPECT_FALSE(fs::exists("up.txt"));
        // The absolute name of the traversal row would land here, outside the work folder, where a
        // check of that folder alone would not see it.
        EXPECT_FALSE(fs::exists("/tmp/Data/abs.txt"));
    }
}
#endif

}  // namespace
}  // namespace qk

/*
 * Drives the archive importer over a scratch mods folder and checks what a scan leaves on disk and
 * in the log. Small helpers build archives byte by byte, including ones with false sizes, shared
 * data and rare compression methods, and others read the folder back as a set of paths or a map of
 * contents. A table of examples covers which entries are selected, where they land and what keeps
 * an archive from being unpacked, each row with an importer of its own. The remaining tests use
 * the fixture's importer, and several scan repeatedly with it, because what it remembers between
 * scans is part of what they check.
 */
#include "mods/import/archive_importer.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/paths.h"
#include "mods/import/mod_origins.h"
#include "mods/mod_names.h"
#include "raw_zip.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"
#include "tests/support/zip_maker.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::makeZip;
using test::RawEntry;
using test::RawZip;
using test::readFile;
using test::WorkDir;
using test::writeFile;
using test::ZipEntry;

// Every file and folder under `root`, relative to it, generic form; folders end in '/'.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    // A missing folder gives an empty set, so a test can compare it like any other; without this
    // check the iterator would throw.
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Going through u8string makes the text UTF-8 with forward slashes on every platform, so
        // expected values can be written once. A plain string() would follow the code page on
        // Windows.
        const std::u8string rel = e.path().lexically_relative(root).generic_u8string();
        const std::string text(rel.begin(), rel.end());
        // The slash tells an empty folder from a file of the same name: "Data/" is a folder,
        // "Data" a file.
        found.insert(e.is_directory() ? text + "/" : text);
    }
    return found;
}

// Every regular file under `root` with its bytes.
std::map<std::string, std::string> filesWithBytes(const fs::path& root) {
    // Folders are skipped below, so an empty one does not show up in this map. Tests that care
    // about stray folders use tree() instead.
    std::map<std::string, std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::u8string rel = e.path().lexically_relative(root).generic_u8string();
        found[std::string(rel.begin(), rel.end())] = readFile(e.path());
    }
    return found;
}

// Each entry's bytes follow from its full name inside the archive. When a folder prefix is cut on
// unpacking, the content still tells which entry a file came from: Mod/Data/x.nif must hold
// "content of Big Pack/Data/x.nif".
std::string contentOf(const std::string& name) {
    return "content of " + name;
}

// For rows in which only the names matter. The names keep the order given, which some rows rely
// on, such as the one that puts Original/Data before Data.
std::vector<ZipEntry> entries(std::initializer_list<const char*> names) {
    std::vector<ZipEntry> out;
    for (const char* n : names) out.push_back({n, contentOf(n)});
    return out;
}

// Aliases are added after all entries, because each one refers by number to an entry already in
// the archive. The pair {"Data/copy1.bin", 0} gives a second name to the data of the first entry.
std::string rawArchive(std::vector<RawEntry> list,
                       std::vector<std::pair<std::string, std::size_t>> aliases = {}) {
    RawZip zip;
    for (RawEntry& e : list) zip.add(std::move(e));
    for (auto& [name, of] : aliases) zip.alias(std::move(name), of);
    return zip.bytes();
}

// `data` as an .xz stream, as a zip's XZ entry holds it.
std::string xzOf(const std::string& data) {
    // The extra 1024 bytes leave room for the stream's headers, index and footer when short data
    // does not shrink.
    std::string out(data.size() + 1024, '\0');
    // The encoder takes this as the position to write at and moves it forward, so it starts at 0
    // and ends as the length of the stream.
    std::size_t size = 0;
    // EXPECT rather than ASSERT, here and in the other helpers that return a value: a fatal
    // assertion returns from the function without one and would not compile.
    EXPECT_EQ(
        lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
        LZMA_OK);
    out.resize(size);
    return out;
}

// Makes the first block of an .xz stream name an LZMA2 dictionary of `code` (37: 1.5 GiB) in its filter
// properties, with the header's checksum made anew: the data stays as it was encoded.
std::string withDictionary(std::string xz, std::uint8_t code) {
    // Changes one byte in the block header and then the checksum over that header. The order
    // matters, because the checksum has to cover the new byte; with the old checksum a decoder
    // would refuse the header as damaged before it looked at the dictionary.
    const std::size_t header = 12;  // the block follows the stream header
    // The first byte of a block header holds its length in units of four bytes, less one: a value
    // of 2 means (2 + 1) * 4 = 12 bytes, checksum included.
    const std::size_t length = (static_cast<std::uint8_t>(xz[header]) + 1) * 4;
    const std::uint8_t flags = static_cast<std::uint8_t>(xz[header + 1]);
    // Past the length byte and the flags byte. The two optional sizes come next, then the first
    // filter.
    std::size_t at = header + 2;
    // Steps over one variable-length number: each byte with its high bit set is followed by
    // another, and the byte without it is the last. The increment sits in the condition, so that
    // last byte is passed as well and `at` ends on the next field.
    auto skipNumber = [&] {
        while (static_cast<std::uint8_t>(xz[at++]) & 0x80) {
        }
    };
    if (flags & 0x40) skipNumber();  // compressed size
    if (flags & 0x80) skipNumber();  // uncompressed size
    // The filter is stored as its id, the length of its properties (1 for LZMA2) and the
    // properties. These two checks make sure that the byte overwritten next is the dictionary code
    // and not part of something else.
    EXPECT_EQ(xz[at], 0x21) << "the first filter is not LZMA2";
    EXPECT_EQ(xz[at + 1], 1);
    // An odd code stands for 3 << (code / 2 + 11) bytes. For 37 that is 3 << 29, or 1536 MiB, the
    // figure the row using this expects in the log.
    xz[at + 2] = static_cast<char>(code);
    const std::uint32_t crc = test::crc32Of(xz.substr(header, length - 4));
    // The checksum takes the last four bytes of the block header, lowest byte first.
    for (int i = 0; i < 4; ++i) xz[header + length - 4 + i] = static_cast<char>(crc >> (8 * i));
    return xz;
}

// `data` as a zip LZMA entry holds it: version, size of the properties, the properties, then LZMA data
// ending in the end marker.
std::string lzmaOf(const std::string& data) {
    // Used for both the properties and the data below. The two must come from the same options, or
    // a decoder would be set up differently from the encoder.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    // The list of filters has no count; the entry with LZMA_VLI_UNKNOWN ends it.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Nine bytes come before the data: two of version, two for the size of the properties and five
    // of properties. The string starts out as zeros, which the next lines rely on.
    std::string out(9 + data.size() + 1024, '\0');
    out[0] = 16;
    out[1] = 2;
    // The size takes two bytes, low byte first. The high one at index 3 is already zero, so the
    // field reads 5.
    out[2] = 5;
    EXPECT_EQ(lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(out.data() + 4)), LZMA_OK);
    // Compressed data starts behind the nine bytes written above. The encoder appends from this
    // position and moves it on, so the final value counts the prefix too.
    std::size_t size = 9;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                     data.size(), reinterpret_cast<uint8_t*>(out.data()), &size, out.size()),
              LZMA_OK);
    out.resize(size);
    return out;
}

// `data` (under 256 bytes) as one Zstandard frame of one raw block: the decoder is all the library holds.
std::string zstdOf(const std::string& data) {
    // The frame is put together by hand as nine bytes of header followed by the data unchanged. It
    // carries no checksum of its own, so wrong content has to be noticed by whoever compares it
    // with what the zip directory states.
    std::string frame("\x28\xB5\x2F\xFD\x20", 5);  // magic; one segment, its size in one byte
    // The size field is a single byte, hence the limit of 255 bytes on the input; a longer text
    // would be stated with the wrong size.
    frame += static_cast<char>(data.size());
    // Bit 0 marks the last block, bits 1 and 2 are zero for a raw block, and the size starts at
    // bit 3. For the table's text of 54 bytes this is 1 | 54 << 3 = 433, stored as B1 01 00.
    const std::uint32_t block = 1 | static_cast<std::uint32_t>(data.size()) << 3;  // last, raw
    for (int i = 0; i < 3; ++i) frame += static_cast<char>(block >> (8 * i));
    return frame + data;
}

// `data` is what the entry claims to hold, `compressed` the bytes stored for it. Nothing here
// checks that they agree: rows that need a mismatch pass a stream of other bytes, a stream cut
// short or plain text under a method's number.
RawEntry compressedEntry(std::string name, std::string data, std::uint16_t method, std::string compressed) {
    RawEntry entry{std::move(name), std::move(data)};
    // The numbers are those of the zip format: 9 is Deflate64, 14 LZMA, 93 Zstandard, 95 XZ and 98
    // PPMd. The table also uses 42 for a method without a name.
    entry.method = method;
    entry.compressed = std::move(compressed);
    return entry;
}

// Building the path from a narrow string would read it in the system code page on Windows, and
// names such as the Cyrillic one would come out wrong.
fs::path u8path(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The members are constructed before SetUp and destroyed after TearDown, so the scratch folder and
// the log capture outlive the importer. The tests then reach the mods folder by relative paths
// under quendakit/.
class ArchiveImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mods folder has to exist before archives are put into it, and each test starts with
        // it empty.
        fs::create_directory(kModsRoot);
        ArchiveImporter::create();
    }
    void TearDown() override { ArchiveImporter::destroy(); }
    // Valid between SetUp and TearDown. Every call within one test returns the same importer, so
    // what it has noted about an archive lasts from scan to scan.
    ArchiveImporter& importer() { return *ArchiveImporter::instance(); }

    WorkDir dir;
    LogCapture log;
};

enum class Archive { deleted, kept };

// One archive, the files around it before the scan, and everything that must be there afterwards.
// Rows are filled by position, so a field added anywhere but at the end shifts the values of every
// row.
struct Example {
    const char* what;
    std::string archiveName;  // UTF-8, inside quendakit/
    std::vector<ZipEntry> entries;
    // If this is not empty, `entries` is ignored. It serves archives that makeZip is not used for,
    // such as those with false sizes, links or aliases.
    std::string raw;                            // the archive's bytes instead of `entries`
    // Paths are relative to the mods folder and in UTF-8, here and in `after`.
    std::map<std::string, std::string> before;  // files on disk before the scan
    Archive archive;                            // archive kept or deleted
    // Compared as a whole, so a file missing from this list fails the row just as a file with
    // wrong bytes does. For a kept archive it normally equals `before`: nothing may be half
    // unpacked.
    std::map<std::string, std::string> after;   // files on disk afterwards, archive aside
    // These may be pieces of a line. The row with a file where the mod folder goes gives the text
    // before and after the path separator as two pieces, because the separator differs between
    // platforms.
    std::vector<std::string> logLines{};        // each must appear
};

// Has to be called from a running test, since the encoders used here report their failures through
// EXPECT_EQ.
std::vector<Example> examples() {
    // Three names for one stored block of 4096 bytes: unpacking would write three times what the
    // archive holds. The importer is expected to name the first two entries that share it.
    const std::string bomb = rawArchive({{"Data/kernel.bin", std::string(4096, 'k')}},
                                        {{"Data/copy1.bin", 0}, {"Data/copy2.bin", 0}});
    // States 17 GiB for five bytes of data, just past the limit of 16 GiB. Such a size does not
    // fit the 32-bit fields of a plain zip entry, which end at 4 GiB, hence zip64.
    RawEntry claimsHuge{"Data/huge.bin", "small"};
    claimsHuge.zip64 = true;
    claimsHuge.claimedSize = std::uint64_t{17} << 30;
    RawEntry longer{"Data/longer.bin", "more bytes than stated"};
    // The data is 22 bytes long and the entry states 4, so reading it must end in an error and not
    // in a file cut to 4 bytes.
    longer.claimedSize = 4;
    // A link as Info-ZIP stores one made on Unix: its target is the entry's data.
    RawEntry link{"Data/outside.txt", "../../../../outside.txt"};
    // 3 stands for Unix. It tells a reader that the upper half of the external attributes holds a
    // Unix file mode.
    link.madeBy = 3;
    // The mode is 0120000, a symbolic link, with permissions 0777. Moved into the upper 16 bits it
    // gives 0xA1FF0000.
    link.externalAttributes = 0120777u << 16;
    RawEntry secret{"Data/secret.txt", "ciphertext"};
    secret.encrypted = true;
    // Names as 7-Zip, WinRAR, Info-ZIP and Windows store them beyond ASCII: UTF-8, marked so.
    RawEntry marked{"Data/caf\xC3\xA9/\xC3\xBC.txt", "marked"};
    marked.utf8Name = true;
    const std::string text = "a texture's worth of bytes, and then some more of them";
    // As long as `text`, so a check of the size alone would let it pass; only the checksum shows
    // that an XZ entry decoded to other bytes.
    const std::string otherText(text.size(), 'x');

    // After the entries come `raw` and `before`, often both empty. The first rows show the
    // selection: with Data at the top, only paths with a Data folder or Data-named file in them
    // are taken, so readme.txt and docs/c.txt stay out; with Data inside a folder, everything in
    // that folder is taken and its prefix cut, so "Big Pack/readme.txt" becomes Mod/readme.txt
    // while other/y.txt is left out.
    std::vector<Example> rows = {
        // The documented examples.
        {"top-level Data",
         "Mod.zip",
         entries({"Data/", "Data/a.dds", "readme.txt"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Data/a.dds", contentOf("Data/a.dds")}},
         {"[info] Mod.zip archive successfully unpacked", "[info] Mod.zip archive successfully deleted"}},
        {"nested Data",
         "Mod.zip",
         entries({"Big Pack/readme.txt", "Big Pack/Data/x.nif", "other/y.txt"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/readme.txt", contentOf("Big Pack/readme.txt")},
          {"Mod/Data/x.nif", contentOf("Big Pack/Data/x.nif")}}},
        {"Data beside other folders",
         "Mod.zip",
         entries({"Data/a.dds", "extra/Data/b.dds", "docs/c.txt"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Data/a.dds", contentOf("Data/a.dds")},
          {"Mod/extra/Data/b.dds", contentOf("extra/Data/b.dds")}}},
        {"Database before Data",
         "Mod.zip",
         entries({"Pack/Database/z.bin", "Pack/Data/x.nif"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Database/z.bin", contentOf("Pack/Database/z.bin")},
          {"Mod/Data/x.nif", contentOf("Pack/Data/x.nif")}}},
        {"no Data folder",
         "Mod.zip",
         entries({"textures/x.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"[warning] No folder starting with 'Data' was found in the archive.",
          "[warning] Mod.zip archive could not be processed"}},
        {"only a file that begins with Data",
         "Mod.zip",
         entries({"Docs/DataSheet.pdf"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/DataSheet.pdf", contentOf("Docs/DataSheet.pdf")}}},
        {"a Data file beside the Data folder",
         "Mod.zip",
         entries({"Docs/DataSheet.pdf", "Docs/Data/a.dds"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/DataSheet.pdf", contentOf("Docs/DataSheet.pdf")},
          {"Mod/Data/a.dds", contentOf("Docs/Data/a.dds")}}},

        // A prefix that holds "Data" is cut where the chosen folder begins, not at the first "Data".
        {"MyData/Data",
         "Mod.zip",
         entries({"MyData/Data/x.nif"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Data/x.nif", contentOf("MyData/Data/x.nif")}}},
        // The folder named exactly Data wins, the shallowest first.
        {"a deeper Data first",
         "Mod.zip",
         entries({"Original/Data/x.txt", "Data/x.txt"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Data/x.txt", contentOf("Data/x.txt")},
          {"Mod/Original/Data/x.txt", contentOf("Original/Data/x.txt")}}},
        {"a DataSheet first",
         "Mod.zip",
         entries({"Docs/DataSheet.pdf", "Data/x.txt"}),
         {},
         {},
         Archive::deleted,
         {{"Mod/Data/x.txt", contentOf("Data/x.txt")},
          {"Mod/Docs/DataSheet.pdf", contentOf("Docs/DataSheet.pdf")}}},

        // Anything selected but not unpacked keeps the archive.
        {"a file where the mod folder goes",
         "Blocked.zip",
         entries({"Data/a.txt"}),
         {},
         {{"Blocked", "a file of the player's"}},
         Archive::kept,
         {{"Blocked", "a file of the player's"}},
         {"[warning] Blocked.zip archive kept: quendakit",
          "Blocked is a file, where its mod folder must go."}},
        {"a file where a folder goes",
         "Mod.zip",
         entries({"Data/textures/a.dds", "Data/b.dds"}),
         {},
         {{"Mod/Data/textures", "in the way"}},
         Archive::kept,
         {{"Mod/Data/textures", "in the way"}},
         {"[warning] Mod.zip archive kept: Data/textures/a.dds: its folder could not be created: ",
          "nothing was changed, and it is unpacked again at the next reload"}},
        {"Windows device names",
         "Mod.zip",
         entries({"Data/aux.dds", "Data/nul.txt", "Data/COM1", "Data/sub/Lpt9 .x/y.dds", "Data/ok.txt"}),
         {},
         {},
         Archive::kept,
         {},
         {"Couldn't extract the file: Data/aux.dds (\"aux.dds\" is a Windows device name)",
          "Couldn't extract the file: Data/nul.txt (\"nul.txt\" is a Windows device name)",
          "Couldn't extract the file: Data/COM1 (\"COM1\" is a Windows device name)",
          "Couldn't extract the file: Data/sub/Lpt9 .x/y.dds (\"Lpt9 .x\" is a Windows device name)",
          "Mod.zip archive kept: 4 of its files cannot be unpacked (first: Data/aux.dds: ",
          "nothing was unpacked"}},
        {"damaged data",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "ok"}, longer}),
         {},
         Archive::kept,
         {},
         {"Couldn't extract the file: Data/longer.bin (its data in the archive is damaged, encrypted or "
          "longer than stated)",
          "Mod.zip archive kept: the data of Data/longer.bin is damaged or cut short; nothing was unpacked"}},
        {"damaged data in an update",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "new"}, longer}),
         {{"Mod/Data/ok.txt", "old"}},
         Archive::kept,
         {{"Mod/Data/ok.txt", "old"}},
         {"Mod.zip archive kept: the data of Data/longer.bin is damaged or cut short"}},
        {"a link",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "ok"}, link}),
         {},
         Archive::kept,
         {},
         {"Couldn't extract the file: Data/outside.txt (it is a link, and links inside an archive are not "
          "unpacked)",
          "Mod.zip archive kept: 1 of its files cannot be unpacked"}},
        {"encrypted",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "ok"}, secret}),
         {},
         Archive::kept,
         {},
         {"Couldn't extract the file: Data/secret.txt (it is encrypted with a password)"}},

        // Names the mod list would refuse, or that the system's own files need.
        {"Cyrillic name",
         "\xD0\x9C\xD0\xBE\xD0\xB4.zip",
         entries({"Data/a.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"archive kept: Cyrillic in name"}},
        {"upper-case extension",
         "Mod.ZIP",
         entries({"Data/a.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"[warning] Mod.ZIP is not unpacked: only names ending in \".zip\" in small letters are. Rename it "
          "to "
          "Mod.zip to install it."}},
        {"settings file",
         "settings.json.zip",
         entries({"Data/a.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"[warning] settings.json.zip archive kept: a mod folder \"settings.json\" would take the place of "
          "QuendaKit's own files"}},
        {"settings temporary file",
         "Settings.Json.tmp.zip",
         entries({"Data/a.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"Settings.Json.tmp.zip archive kept: a mod folder"}},
        {"log file",
         "quendakit.log.txt.zip",
         entries({"Data/a.dds"}),
         {},
         {},
         Archive::kept,
         {},
         {"quendakit.log.txt.zip archive kept: a mod folder"}},

        // Archives that would unpack to far more than they hold.
        {"entries sharing stored data",
         "Bomb.zip",
         {},
         bomb,
         {},
         Archive::kept,
         {},
         {"[warning] Bomb.zip archive kept: its entries Data/kernel.bin and Data/copy1.bin share stored "
          "data"}},
        // Compression methods: those libzip decodes, those the reader decodes itself, those none here does.
        {"LZMA, XZ and Zstandard entries",
         "Mod.zip",
         {},
         rawArchive({compressedEntry("Data/lzma.txt", text, 14, lzmaOf(text)),
                     compressedEntry("Data/xz.txt", text, 95, xzOf(text)),
                     compressedEntry("Data/zstd.txt", text, 93, zstdOf(text))}),
         {},
         Archive::deleted,
         {{"Mod/Data/lzma.txt", text}, {"Mod/Data/xz.txt", text}, {"Mod/Data/zstd.txt", text}}},
        {"a PPMd entry beside a stored one",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "ok"}, compressedEntry("Data/x.dds", text, 98, "PPMd data")}),
         {},
         Archive::kept,
         {},
         {"[warning] Mod.zip archive kept: Data/x.dds is compressed with PPMd, which QuendaKit cannot "
          "unpack; "
          "repack the mod with the archiver's default settings; nothing was unpacked"}},
        {"a Deflate64 entry in an update",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "new"}, compressedEntry("Data/x.dds", text, 9, "Deflate64 data")}),
         {{"Mod/Data/ok.txt", "old"}},
         Archive::kept,
         {{"Mod/Data/ok.txt", "old"}},
         {"Mod.zip archive kept: Data/x.dds is compressed with Deflate64, which QuendaKit cannot unpack"}},
        {"a method no archiver names",
         "Mod.zip",
         {},
         rawArchive({compressedEntry("Data/x.dds", text, 42, "data")}),
         {},
         Archive::kept,
         {},
         {"Mod.zip archive kept: Data/x.dds is compressed with compression method 42, which"}},
        // Only what is unpacked has to be read.
        {"a PPMd entry beside the mod's folder",
         "Mod.zip",
         {},
         rawArchive({{"Pack/Data/ok.txt", "ok"}, compressedEntry("notes/x.txt", text, 98, "PPMd data")}),
         {},
         Archive::deleted,
         {{"Mod/Data/ok.txt", "ok"}}},
        // The reader checks what it decoded itself against the directory, as libzip does for its own.
        {"an XZ entry that decodes to other bytes",
         "Mod.zip",
         {},
         rawArchive({{"Data/ok.txt", "ok"}, compressedEntry("Data/xz.txt", text, 95, xzOf(otherText))}),
         {},
         Archive::kept,
         {},
         {"Mod.zip archive kept: the data of Data/xz.txt is damaged or cut short"}},
        {"a Zstandard entry cut short",
         "Mod.zip",
         {},
         rawArchive({compressedEntry("Data/zstd.txt", text, 93, zstdOf(text).substr(0, 20))}),
         {},
         Archive::kept,
         {},
         {"Mod.zip archive kept: the data of Data/zstd.txt is damaged or cut short"}},
        // The dictionary an XZ entry names is asked of the memory bound, as a 7z's is.
        {"an XZ entry naming a 1.5 GiB dictionary",
         "Mod.zip",
         {},
         rawArchive({compressedEntry("Data/xz.txt", text, 95, withDictionary(xzOf(text), 37))}),
         {},
         Archive::kept,
         {},
         {"Mod.zip archive kept: unpacking it needs 1536 MiB of memory at once, more than the 512 MiB"}},
        {"a claimed size past the limit",
         "Mod.zip",
         {},
         rawArchive({claimsHuge, {"Data/ok.txt", "ok"}}),
         {},
         Archive::kept,
         {},
         {"[warning] Mod.zip archive kept: it would unpack to more than 16 GiB"}},
        {"names marked UTF-8",
         "Mod.zip",
         {},
         rawArchive({marked}),
         {},
         Archive::deleted,
         {{"Mod/Data/caf\xC3\xA9/\xC3\xBC.txt", "marked"}},
         {"[info] Mod.zip archive successfully unpacked"}},
    };
#ifndef _WIN32
    // Names that are valid only where the narrow text is UTF-8 and Windows devices are plain files.
    rows.push_back({"archive name not valid UTF-8",
                    "M\xFFod.zip",
                    entries({"Data/a.dds"}),
                    {},
                    {},
                    Archive::kept,
                    {},
                    {"archive kept: unsupported characters in name"}});
    // The mod folder is named after the archive without ".zip", so it is the bare "con" that gets
    // refused, as the expected message shows.
    rows.push_back({"archive named like a device",
                    "con.zip",
                    entries({"Data/a.dds"}),
                    {},
                    {},
                    Archive::kept,
                    {},
                    {"con.zip archive kept: \"con\" is a Windows device name"}});
#else
    // An unmarked name is in the code page of the system that made it, read here as the narrow code page
    // (1252 in the tests); a marked name with no form in it cannot be written under its own name.
    rows.push_back({"unmarked names in the code page",
                    "Mod.zip",
                    {},
                    rawArchive({{"Data/caf\xE9.txt", "unmarked"}}),
                    {},
                    Archive::deleted,
                    {{"Mod/Data/caf\xC3\xA9.txt", "unmarked"}},
                    {}});
    // Two Chinese characters, which code page 1252 cannot hold. The plain ok.txt beside them must
    // not be unpacked either: one name that cannot be written keeps the whole archive.
    RawEntry beyond{"Data/\xE4\xB8\x96\xE7\x95\x8C.txt", "world"};
    beyond.utf8Name = true;
    rows.push_back({"marked name outside the code page",
                    "Mod.zip",
                    {},
                    rawArchive({beyond, {"Data/ok.txt", "ok"}}),
                    {},
                    Archive::kept,
                    {},
                    {"its name has no form in the system code page"}});
    // Here the archive's own name, not that of an entry, has no form in the code page. The message
    // is the same as the one expected elsewhere for a name that is not valid UTF-8.
    rows.push_back({"archive name outside the code page",
                    "\xE4\xB8\xAD.zip",
                    entries({"Data/a.dds"}),
                    {},
                    {},
                    Archive::kept,
                    {},
                    {"archive kept: unsupported characters in name"}});
#endif
    return rows;
}

// Nearly all rows call their archive Mod.zip, so each one gets an emptied folder and a new
// importer. The fixture's importer would carry what it remembers of one row's kept archive into
// the next and could log a shorter message or skip the archive.
TEST_F(ArchiveImporterTest, ExamplesTable) {
    for (const Example& row : examples()) {
        SCOPED_TRACE(row.what);
        fs::remove_all(kModsRoot);
        fs::create_directory(kModsRoot);
        for (const auto& [name, bytes] : row.before) writeFile(fs::path(kModsRoot) / u8path(name), bytes);
        const fs::path archive = fs::path(kModsRoot) / u8path(row.archiveName);
        if (row.raw.empty())
            makeZip(archive, row.entries);
        else
            writeFile(archive, row.raw);
        // Read back from disk because makeZip does not hand out the bytes. The comparison after
        // the scan shows that a kept archive was neither replaced nor shortened.
        const std::string archiveBytes = readFile(archive);

        // A capture for this row alone, so that a line logged for an earlier row cannot satisfy
        // this one.
        LogCapture local;
        ArchiveImporter importer;
        importer.scanArchives();

        if (row.archive == Archive::kept) {
            EXPECT_EQ(readFile(archive), archiveBytes) << "the archive was not kept whole";
        } else {
            EXPECT_FALSE(fs::exists(archive)) << "the archive was not deleted";
        }
        // The archive itself is taken out, as the assertion above has already dealt with it. For a
        // deleted archive the erase finds nothing, which does no harm.
        auto after = filesWithBytes(kModsRoot);
        after.erase(row.archiveName);
        after.erase(std::string(kOriginsFileName));  // the origin record has a test of its own
        EXPECT_EQ(after, row.after);
        for (const std::string& line : row.logLines) EXPECT_TRUE(local.contains(line)) << line;
        if (row.archive == Archive::kept) {
            // Both success messages, "successfully unpacked" and "successfully deleted", contain
            // this text, so one check rules out either for a kept archive.
            EXPECT_FALSE(local.contains("archive successfully"));
        }
    }
}

// A name keeps its archive for the same reason at every reload: the player is told once.
TEST_F(ArchiveImporterTest, NameRulesAreReportedOncePerArchive) {
    makeZip(u8path("quendakit/\xD0\x9C\xD0\xBE\xD0\xB4.zip"), entries({"Data/a.dds"}));
    makeZip("quendakit/Upper.ZIP", entries({"Data/a.dds"}));
    makeZip("quendakit/settings.json.bak.zip", entries({"Data/a.dds"}));
    importer().scanArchives();
    // One line for each archive: Cyrillic letters, an extension in capitals and a name reserved
    // for the settings. The count must stay at 3 through two more scans.
    const std::size_t first = log.lines().size();
    EXPECT_EQ(first, 3u);
    importer().scanArchives();
    importer().scanArchives();
    EXPECT_EQ(log.lines().size(), first);
    // Three paths are the three archives themselves; a mod or staging folder would raise the
    // number.
    EXPECT_EQ(tree(kModsRoot).size(), 3u) << "nothing was unpacked";
}

// An update changes only the files that changed; one that cannot be published whole (a file in the way of a
// folder) changes nothing, and goes through once the cause is gone.
TEST_F(ArchiveImporterTest, UpdateWritesOnlyWhatChangedAndWaitsForAFileInTheWay) {
    // Three files, three cases: b.dds already equals the archive's copy, c.dds differs from it,
    // and a.dds needs a folder where a file stands.
    writeFile("quendakit/Mod/Data/b.dds", contentOf("Data/b.dds"));
    writeFile("quendakit/Mod/Data/c.dds", "changed by the player, same length!!");
    // 400 days back, far from both the present and the hour allowed below, so a rewrite that set
    // the current time would be noticed.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time("quendakit/Mod/Data/b.dds", old);
    writeFile("quendakit/Mod/Data/textures", "in the way");
    makeZip("quendakit/Mod.zip", entries({"Data/textures/a.dds", "Data/b.dds", "Data/c.dds"}));

    importer().scanArchives();
    ASSERT_TRUE(fs::exists("quendakit/Mod.zip"));
    // c.dds could have been written without trouble. That it still holds the player's bytes shows
    // that the obstacle stops the update before any file is replaced.
    EXPECT_EQ(readFile("quendakit/Mod/Data/c.dds"), "changed by the player, same length!!")
        << "a failed update changed a file";
    EXPECT_FALSE(fs::exists("quendakit/quendakit.unpacking")) << "staging left behind";

    // The archive stays as it was and only the folder around it changes. The same importer must
    // still try again in full, unlike with an archive kept for its own damaged bytes.
    fs::remove("quendakit/Mod/Data/textures");
    importer().scanArchives();
    EXPECT_FALSE(fs::exists("quendakit/Mod.zip"));
    EXPECT_EQ(readFile("quendakit/Mod/Data/textures/a.dds"), contentOf("Data/textures/a.dds"));
    EXPECT_EQ(readFile("quendakit/Mod/Data/c.dds"), contentOf("Data/c.dds"));
    // Compared loosely: the file system keeps times coarser than the clock gives them.
    EXPECT_LT(std::chrono::abs(fs::last_write_time("quendakit/Mod/Data/b.dds") - old), std::chrono::hours(1))
        << "an equal file was written again";
}

// An unpacked archive is recorded as its mod's origin beside the staging folder, under one of the program's
// own names: the list never lists it and the settings file stays as it was. A later import of the same mod
// replaces its record; a kept archive records nothing; a damaged record file starts afresh.
TEST_F(ArchiveImporterTest, AnUnpackedArchiveIsRecordedAsItsModsOriginBesideTheStaging) {
    writeFile("quendakit/settings.json", R"({"language": 1, "mods": []})");
    makeZip("quendakit/Winter Pack.zip", entries({"Data/a.dds"}));
    // Without a Data folder this archive is kept, so the record read below must hold Winter Pack
    // alone.
    makeZip("quendakit/Empty.zip", entries({"readme.txt"}));
    importer().scanArchives();
    const std::string today = todayUtc();
    // The date is expected as YYYY-MM-DD: ten characters with dashes at positions 4 and 7.
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(today[7], '-');
    EXPECT_EQ(readModOrigins(kModsRoot), (ModOrigins{{"Winter Pack", {"Winter Pack.zip", today}}}));
    EXPECT_TRUE(isOwnFileName(PathView(fs::path(kOriginsFileName).native())));
    EXPECT_EQ(readFile("quendakit/settings.json"), R"({"language": 1, "mods": []})");

    // Overwrites the record with one that knows another mod only. The next import has to add
    // Winter Pack and leave the entry for Old as it is.
    writeFile("quendakit/quendakit.origins.json", R"({"Old": {"archive": "Old.7z", "date": "2020-02-03"}})");
    makeZip("quendakit/Winter Pack.zip", entries({"Data/b.dds"}));
    importer().scanArchives();
    EXPECT_EQ(readModOrigins(kModsRoot),
              (ModOrigins{{"Old", {"Old.7z", "2020-02-03"}}, {"Winter Pack", {"Winter Pack.zip", today}}}));

    writeFile("quendakit/quendakit.origins.json", "{not json");
    // A damaged file reads as no records instead of an error. The import that follows writes a
    // valid file again, holding Spring alone, since the earlier records are lost with the damage.
    EXPECT_EQ(readModOrigins(kModsRoot), ModOrigins{});
    makeZip("quendakit/Spring.zip", entries({"Data/c.dds"}));
    importer().scanArchives();
    EXPECT_EQ(readModOrigins(kModsRoot), (ModOrigins{{"Spring", {"Spring.zip", today}}}));
}

// A run that stopped midway (the game quit while unpacking) left its staging folder; the next scan removes it
// and unpacks the archive, which is still there, from the start.
TEST_F(ArchiveImporterTest, LeftoverStagingIsRemovedAndTheArchiveUnpackedAgain) {
    writeFile("quendakit/quendakit.unpacking/Mod/Data/half.dds", "cut off");
    makeZip("quendakit/Mod.zip", entries({"Data/a.dds"}));
    importer().scanArchives();
    // half.dds must not turn up here: files left in the staging folder by an earlier run may be
    // incomplete and must not be moved into the mod.
    EXPECT_EQ(tree("quendakit/Mod"), (std::set<std::string>{"Data/", "Data/a.dds"}));
    EXPECT_FALSE(fs::exists("quendakit/quendakit.unpacking"));
    EXPECT_FALSE(fs::exists("quendakit/Mod.zip"));
}

// An archive kept for its own bytes is not read again while it stays the same file: one line says so.
TEST_F(ArchiveImporterTest, ArchiveKeptForItsContentIsNotReadAgainUntilItChanges) {
    RawEntry longer{"Data/longer.bin", "more bytes than stated"};
    longer.claimedSize = 4;
    writeFile("quendakit/Mod.zip", rawArchive({longer}));
    importer().scanArchives();
    ASSERT_TRUE(log.contains("Mod.zip archive kept: the data of Data/longer.bin is damaged"));
    // The first scan may log several lines about the damage. Counting from here shows that the
    // second adds exactly one, the short "still kept" line at info level.
    const std::size_t lines = log.lines().size();
    importer().scanArchives();
    ASSERT_EQ(log.lines().size(), lines + 1);
    EXPECT_TRUE(log.contains("[info] Mod.zip archive still kept: the data of Data/longer.bin is damaged"));

    // Same name, other content. An importer that remembered the archive by name alone would go on
    // skipping it.
    makeZip("quendakit/Mod.zip", entries({"Data/fixed.dds", "Data/other.dds"}));
    importer().scanArchives();
    EXPECT_TRUE(fs::exists("quendakit/Mod/Data/fixed.dds"));
    EXPECT_FALSE(fs::exists("quendakit/Mod.zip"));
}

TEST_F(ArchiveImporterTest, ExtractsBytesAndStampsTheEntryTime) {
    const std::time_t stamp = 1500000000;  // an even second: DOS times have two-second steps
    // 300000 bytes that vary, next to a very short file. Each takes bits 3 to 10 of i * 7919: i =
    // 0 gives 0, and i = 1 gives 7919 >> 3 = 989, which is 0xDD as a byte.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    makeZip("quendakit/Mod.zip", {{"Data/big.bin", big, stamp}, {"Data/s.txt", "small", stamp}});
    importer().scanArchives();
    EXPECT_EQ(readFile("quendakit/Mod/Data/big.bin"), big);
    EXPECT_EQ(readFile("quendakit/Mod/Data/s.txt"), "small");
    auto written = fs::last_write_time("quendakit/Mod/Data/s.txt");
    // The file clock may count from another epoch than the system clock, so the stamp cannot be
    // compared directly. Its age is measured on the system clock and taken off the file clock's
    // present time.
    auto expected = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(
                        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(stamp));
    // Allows for the moments between the two clock readings and for the coarse steps of stored
    // times.
    EXPECT_LT(std::chrono::abs(written - expected), std::chrono::seconds(5));
}

// Unlike a device name or a link, such an entry does not hold back the rest: ok.dds is unpacked
// all the same. The names climb out with "..", with backslashes, from a drive letter or from the
// root, and in Nested.zip only once the "Big Pack/" prefix is cut.
TEST_F(ArchiveImporterTest, EntriesThatWouldLeaveTheModFolderArePassedOver) {
    makeZip("quendakit/Top.zip", entries({"Data/ok.dds", "Data/../../evil.txt", "C:/Data/x", "/Data/abs.txt",
                                          "Data\\..\\..\\evil2.txt"}));
    makeZip("quendakit/Nested.zip", entries({"Big Pack/Data/ok.dds", "Big Pack/../evil3.txt"}));
    importer().scanArchives();
    EXPECT_EQ(tree("quendakit/Top"), (std::set<std::string>{"Data/", "Data/ok.dds"}));
    EXPECT_EQ(tree("quendakit/Nested"), (std::set<std::string>{"Data/", "Data/ok.dds"}));
    // Both places a climbing path could reach are looked at. From quendakit/Top,
    // "Data/../../evil.txt" leads to quendakit/evil.txt, and one step more leads to the folder
    // above it.
    for (const char* evil :
         {"evil.txt", "evil2.txt", "evil3.txt", "quendakit/evil.txt", "quendakit/evil3.txt"})
        EXPECT_FALSE(fs::exists(evil)) << evil;
}

TEST_F(ArchiveImporterTest, OnlyRegularFilesWithTheExactExtensionAreArchives) {
    makeZip("quendakit/Upper.ZIP", entries({"Data/a"}));
    makeZip("quendakit/Mixed.Zip", entries({"Data/a"}));
    // Nothing is left of this name once the extension is gone, so there is no mod folder to make.
    // It is passed over without a warning.
    makeZip("quendakit/.zip", entries({"Data/a"}));
    fs::create_directories("quendakit/Folder.zip/Data");
    fs::create_directories("quendakit/Other.ZIP/Data");
    importer().scanArchives();
    EXPECT_TRUE(log.contains("[warning] Upper.ZIP is not unpacked: only names ending in \".zip\""));
    EXPECT_TRUE(log.contains("[warning] Mixed.Zip is not unpacked: only names ending in \".zip\""));
    EXPECT_EQ(log.lines().size(), 2u) << "one warning for each, none for folders or \".zip\"";
    // The full tree is compared, so this also shows that the folders with archive-like names kept
    // their contents.
    EXPECT_EQ(tree(kModsRoot), (std::set<std::string>{"Upper.ZIP", "Mixed.Zip", ".zip", "Folder.zip/",
                                                      "Folder.zip/Data/", "Other.ZIP/", "Other.ZIP/Data/"}));
}

TEST_F(ArchiveImporterTest, ArchiveThatDoesNotOpenStaysAndIsRetried) {
    writeFile("quendakit/Broken.zip", "this is not a zip archive at all");
    importer().scanArchives();
    // Two lines are expected, the reason and then the outcome. The outcome is worded as for an
    // archive without a Data folder.
    EXPECT_TRUE(log.contains("[warning] Couldn't open the archive: quendakit"));
    EXPECT_TRUE(log.contains("[warning] Broken.zip archive could not be processed"));
    EXPECT_TRUE(fs::exists("quendakit/Broken.zip"));
    // Not even an empty mod folder may be left for an archive that could not be read.
    EXPECT_FALSE(fs::exists("quendakit/Broken"));
}

TEST_F(ArchiveImporterTest, ExistingModFolderIsUpdatedInPlace) {
    writeFile("quendakit/Mod/Data/old.dds", "old");
    writeFile("quendakit/Mod/Data/a.dds", "previous");
    makeZip("quendakit/Mod.zip", {{"Data/a.dds", "new"}});
    importer().scanArchives();
    EXPECT_EQ(readFile("quendakit/Mod/Data/a.dds"), "new");
    EXPECT_EQ(readFile("quendakit/Mod/Data/old.dds"), "old");
    // The count covers old.dds alone: a.dds is in the archive too and was replaced.
    EXPECT_TRUE(
        log.contains("[info] Mod.zip: 1 files of the mod's earlier version, which this archive does not "
                     "hold, were left in place"));
}

TEST_F(ArchiveImporterTest, SeveralArchivesEachGetTheirFolder) {
    makeZip("quendakit/One.zip", entries({"Data/1.dds"}));
    // Only the final ".zip" is dropped, so the dot in "Two.v2" stays part of the folder's name.
    makeZip("quendakit/Two.v2.zip", entries({"Data/2.dds"}));
    importer().scanArchives();
    EXPECT_TRUE(fs::exists("quendakit/One/Data/1.dds"));
    EXPECT_TRUE(fs::exists("quendakit/Two.v2/Data/2.dds"));
    EXPECT_FALSE(fs::exists("quendakit/One.zip"));
    EXPECT_FALSE(fs::exists("quendakit/Two.v2.zip"));
}

TEST_F(ArchiveImporterTest, NoArchivesMeansNoLogAndNoChange) {
    writeFile("quendakit/settings.json", "{}");
    importer().scanArchives();
    EXPECT_TRUE(log.lines().empty());
    // A scan with nothing to do must not leave an empty staging folder or origin record behind
    // either.
    EXPECT_EQ(tree(kModsRoot), (std::set<std::string>{"settings.json"}));
}

#ifdef _WIN32
TEST_F(ArchiveImporterTest, ArchiveHeldOpenIsUnpackedAgainLater) {
    makeZip(L"quendakit/Held.zip", entries({"Data/a.dds"}));
    // Sharing for reading but not for deletion lets the importer open and unpack the archive while
    // Windows refuses to delete it.
    HANDLE held = CreateFileW(fs::absolute(L"quendakit/Held.zip").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    importer().scanArchives();
    EXPECT_TRUE(fs::exists(L"quendakit/Held/Data/a.dds"));
    EXPECT_TRUE(log.contains("[error] Failed to delete archive Held.zip"));
    // The handle has to be closed before the second scan, which unpacks the archive over the
    // existing mod folder and can then delete it.
    CloseHandle(held);
    importer().scanArchives();
    EXPECT_FALSE(fs::exists(L"quendakit/Held.zip"));
}
#endif

}  // namespace
}  // namespace qk

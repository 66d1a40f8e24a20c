// A whole archive reads as complete and every copy of it cut short as incomplete, wherever the copy stopped:
// between two entries (a RAR whose writer stalled there read as a whole archive of its first entry), inside
// an entry, inside a header, before the end record. What the check cannot follow (encrypted RAR headers, a
// self-extracting stub, bytes of no archive) is left to the reader.
#include "mods/import/archive_completeness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "raw_zip.h"
#include "stream_archive_makers.h"
#include "stream_fixtures.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

using test::rarOf;
using test::RawEntry;
using test::RawZip;
using test::sevenZipOf;
using test::StreamEntry;

struct Case {
    std::string what;
    ArchiveFormat format;
    std::string bytes;
    ArchiveEnd end;
    std::size_t padding =
        0;  // bytes after the end record, which a copy cut short may lack and still be whole
};

// Reads from `bytes`. The check guards its own reads, so a read reaching outside them is a fault.
ArchiveEndCheck check(ArchiveFormat format, const std::string& bytes) {
    return checkArchiveEnd(format, bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > bytes.size() || out.size() > bytes.size() - offset) {
            ADD_FAILURE() << "read of " << out.size() << " bytes at " << offset << " of " << bytes.size();
            return false;
        }
        std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    });
}

const char* name(ArchiveEnd end) {
    switch (end) {
        case ArchiveEnd::complete:
            return "complete";
        case ArchiveEnd::incomplete:
            return "incomplete";
        case ArchiveEnd::unknown:
            return "unknown";
    }
    return "?";
}

std::string fixture(std::string_view name) {
    for (const test::Fixture& f : test::kFixtures)
        if (f.name == name) return std::string(f.bytes);
    ADD_FAILURE() << "no fixture " << name;
    return std::string();
}

std::uint64_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

void append(std::string& out, std::uint64_t value, int size) {
    test::rar::put(out, value, size);
}

void overwrite(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string patched(std::string bytes, std::size_t at, std::uint64_t value, int size) {
    overwrite(bytes, at, value, size);
    return bytes;
}

StreamEntry file(std::string name, std::string data) {
    return StreamEntry{std::move(name), std::move(data)};
}

// RAR 5 blocks, from the RAR 5 block layout: CRC-32 of the header, its size, then the header from its type
// on; numbers are little-endian base-128 with a continuation bit.
std::string vint(std::uint64_t value) {
    std::string out;
    do {
        out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return out;
}

std::string rar5Block(std::uint64_t type, const std::string& fields, const std::string& extra = "",
                      const std::string& data = "") {
    std::string header = vint(type);
    header += vint((extra.empty() ? 0 : 0x1) | (data.empty() ? 0 : 0x2));
    if (!extra.empty()) header += vint(extra.size());
    if (!data.empty()) header += vint(data.size());
    header += fields + extra;
    const std::string sized = vint(header.size()) + header;
    std::string out;
    append(out, test::rar::crc32(sized), 4);
    return out + sized + data;
}

const std::string kRar5Signature("Rar!\x1A\x07\x01\x00", 8);
// The end block RAR writes for the last (or only) volume: header size 3, type 5, no flags, no more volumes.
const std::string kRar5End("\x1D\x77\x56\x51\x03\x05\x04\x00", 8);
constexpr std::size_t kRar4EndSize = 7;

// The zip64 end record and its locator, put before the end record of an archive without a comment, with the
// directory's place taken from the end record.
std::string withZip64End(const std::string& zip) {
    const std::size_t endAt = zip.size() - 22;
    std::string record;
    append(record, 0x06064b50, 4);
    append(record, 44, 8);  // the size of what follows
    append(record, 45, 2);
    append(record, 45, 2);
    append(record, 0, 4);
    append(record, 0, 4);
    append(record, le(zip, endAt + 8, 2), 8);
    append(record, le(zip, endAt + 10, 2), 8);
    append(record, le(zip, endAt + 12, 4), 8);
    append(record, le(zip, endAt + 16, 4), 8);
    std::string locator;
    append(locator, 0x07064b50, 4);
    append(locator, 0, 4);
    append(locator, endAt, 8);
    append(locator, 1, 4);
    std::string out = zip.substr(0, endAt) + record + locator + zip.substr(endAt);
    // The directory's size and offset: in the zip64 record only.
    overwrite(out, out.size() - 22 + 12, 0xFFFFFFFF, 4);
    overwrite(out, out.size() - 22 + 16, 0xFFFFFFFF, 4);
    return out;
}

void addRar4(std::vector<Case>& rows) {
    using F = ArchiveFormat;
    using E = ArchiveEnd;
    const StreamEntry first = file("Data/a.dds", std::string(300, 'a'));
    const std::string one = rarOf({first});
    const std::string two = rarOf({first, file("Data/b.dds", "bbb")});
    // The first entry of both archives is written alike, so the shorter one without its end block is where
    // the longer one's writer stood between its two entries.
    const std::size_t between = one.size() - kRar4EndSize;
    EXPECT_EQ(two.substr(0, between), one.substr(0, between));

    rows.push_back({"RAR 4", F::rar, two, E::complete});
    rows.push_back({"RAR 4 cut between its two entries", F::rar, two.substr(0, between), E::incomplete});
    rows.push_back({"RAR 4 cut inside an entry's data", F::rar, two.substr(0, between - 100), E::incomplete});
    rows.push_back(
        {"RAR 4 without its end block", F::rar, two.substr(0, two.size() - kRar4EndSize), E::incomplete});
    rows.push_back({"RAR 4 whose rest is still zeros (a copy that set its size first)", F::rar,
                    two.substr(0, between) + std::string(two.size() - between, '\0'), E::incomplete});
    rows.push_back({"RAR 4 volume", F::rar, rarOf({first}, {.volume = true}), E::complete});

    // Marker (7) and main header (13) come first; the file header's high packed size lies 32 bytes into it.
    StreamEntry large = file("Data/big.dds", "big");
    large.claimedSize = std::uint64_t{5} << 30;
    const std::string big = rarOf({large});
    rows.push_back({"RAR 4 with the sizes of a file over 4 GiB", F::rar, big, E::complete});
    rows.push_back({"RAR 4 whose high packed size points past the end", F::rar, patched(big, 20 + 32, 1, 4),
                    E::incomplete});

    // An old comment block: its data's size is the 4 bytes after the 7-byte header.
    auto withSubBlock = [&](std::uint32_t dataSize) {
        std::string rest;
        append(rest, dataSize, 4);
        append(rest, 0x100, 2);  // sub-block type: comment
        append(rest, 0, 1);
        const std::size_t mainEnd = 7 + 13;
        return two.substr(0, mainEnd) + test::rar::block(0x77, 0x8000, rest) + "note!" + two.substr(mainEnd);
    };
    rows.push_back({"RAR 4 with a block of data before its entries", F::rar, withSubBlock(5), E::complete});
    rows.push_back({"RAR 4 with a block whose data reaches past the end", F::rar, withSubBlock(0xFFFFFF00),
                    E::incomplete});

    rows.push_back(
        {"RAR 4, data encrypted", F::rar, fixture("test_read_format_rar_encryption_data.rar"), E::complete});
    rows.push_back({"RAR 4, headers encrypted", F::rar, fixture("test_read_format_rar_encryption_header.rar"),
                    E::unknown});
    rows.push_back(
        {"RAR 4 behind a self-extracting stub", F::rar, "MZ" + std::string(510, '\x90') + two, E::unknown});
    rows.push_back(
        {"RAR 4 with a header too short to be one", F::rar, patched(two, 7 + 5, 3, 2), E::unknown});
}

void addRar5(std::vector<Case>& rows) {
    using F = ArchiveFormat;
    using E = ArchiveEnd;
    const std::string solid = fixture("test_read_format_rar5_solid.rar");
    EXPECT_EQ(solid.substr(solid.size() - kRar5End.size()), kRar5End);
    rows.push_back({"RAR 5, solid", F::rar, solid, E::complete});
    rows.push_back({"RAR 5 cut before its end block", F::rar, solid.substr(0, solid.size() - kRar5End.size()),
                    E::incomplete});
    rows.push_back(
        {"RAR 5 cut inside the solid stream", F::rar, solid.substr(0, solid.size() / 2), E::incomplete});
    // The first of several volumes ends in an end block that says more follow, then zeros to a round size.
    const std::string volume = fixture("test_read_format_rar5_multiarchive_solid.volume1.rar");
    const std::size_t zeros = volume.size() - 1 - volume.find_last_not_of('\0');
    rows.push_back({"RAR 5 volume, padded", F::rar, volume, E::complete, zeros});

    const std::string main = rar5Block(1, vint(0));
    const std::string entry = rar5Block(2, std::string(12, '\0'), std::string(5, 'x'), std::string(300, 'd'));
    const std::string end = rar5Block(5, vint(0));
    const std::string made = kRar5Signature + main + entry + end;
    rows.push_back({"RAR 5 with an extra area and data", F::rar, made, E::complete});
    rows.push_back({"RAR 5 cut after its entry", F::rar, kRar5Signature + main + entry, E::incomplete});
    // A data size of 2^64 - 1: the block's end is past any file, and past what 64 bits can add up to.
    std::string hugeHeader = vint(2) + vint(0x2) + std::string(9, '\xFF') + '\x01' + std::string(12, '\0');
    hugeHeader = vint(hugeHeader.size()) + hugeHeader;
    const std::string hugeData = kRar5Signature + main + std::string(4, '\0') + hugeHeader + end;
    rows.push_back({"RAR 5 whose data size is the largest there is", F::rar, hugeData, E::incomplete});
    rows.push_back({"RAR 5 whose headers are encrypted", F::rar,
                    kRar5Signature + rar5Block(4, vint(0) + vint(0) + vint(15) + std::string(16, 's')) +
                        std::string(64, 'e'),
                    E::unknown});
    rows.push_back(
        {"RAR 5 behind a self-extracting stub", F::rar, "MZ" + std::string(510, '\x90') + made, E::unknown});
}

void addSevenZip(std::vector<Case>& rows) {
    using F = ArchiveFormat;
    using E = ArchiveEnd;
    const std::string seven =
        sevenZipOf({file("Data/a.dds", std::string(300, 'a')), file("Data/b.dds", std::string(200, 'b'))});
    const std::size_t headerAt = 32 + le(seven, 12, 8);
    rows.push_back({"7z", F::sevenZip, seven, E::complete});
    rows.push_back({"7z cut before its header", F::sevenZip, seven.substr(0, headerAt), E::incomplete});
    rows.push_back({"7z whose start header is still zeros", F::sevenZip,
                    seven.substr(0, 8) + std::string(24, '\0') + seven.substr(32), E::incomplete});
    rows.push_back({"7z whose start header fails its CRC", F::sevenZip, patched(seven, 12, headerAt - 30, 8),
                    E::unknown});
    std::string empty("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    append(empty, test::rar::crc32(std::string(20, '\0')), 4);
    empty += std::string(20, '\0');
    rows.push_back({"7z of no entries, as 7zz writes it", F::sevenZip, empty, E::unknown});
    rows.push_back({"7z, headers encrypted", F::sevenZip,
                    fixture("test_read_format_7zip_encryption_header.7z"), E::complete});
    rows.push_back({"7z behind a self-extracting stub", F::sevenZip, "MZ" + std::string(510, '\x90') + seven,
                    E::unknown});
}

void addZip(std::vector<Case>& rows) {
    using F = ArchiveFormat;
    using E = ArchiveEnd;
    RawZip raw;
    raw.add({"Data/a.dds", std::string(300, 'a')});
    raw.add({"Data/b.dds", "bbb"});
    const std::string zip = raw.bytes();
    const std::size_t directoryAt = le(zip, zip.size() - 22 + 16, 4);
    const std::size_t secondEntryAt = zip.find("PK\x03\x04", 4);
    rows.push_back({"zip", F::zip, zip, E::complete});
    rows.push_back({"zip cut between its entries", F::zip, zip.substr(0, secondEntryAt), E::incomplete});
    rows.push_back({"zip cut before its directory", F::zip, zip.substr(0, directoryAt), E::incomplete});
    rows.push_back(
        {"zip with a comment", F::zip, patched(zip, zip.size() - 2, 12, 2) + "a comment...", E::complete});
    rows.push_back({"zip with zip64 end records", F::zip, withZip64End(zip), E::complete});
    const std::string zip64 = withZip64End(zip);
    rows.push_back({"zip whose zip64 locator points past the end", F::zip,
                    patched(zip64, zip64.size() - 22 - 20 + 8, zip64.size(), 8), E::incomplete});
    rows.push_back({"zip whose directory lies past its end record", F::zip,
                    patched(zip, zip.size() - 22 + 16, directoryAt + 1, 4), E::incomplete});
    rows.push_back({"zip of no entries", F::zip, RawZip().bytes(), E::complete});

    // A stored inner archive ends in an end record of its own: a copy cut right after it must not pass for
    // the outer archive's end.
    RawZip outer;
    outer.add({"Data/inner.zip", zip});
    outer.add({"Data/c.dds", "ccc"});
    const std::string nested = outer.bytes();
    const std::size_t innerEnd = nested.find(zip) + zip.size();
    rows.push_back({"zip holding a zip", F::zip, nested, E::complete});
    rows.push_back(
        {"zip holding a zip, cut after the inner one", F::zip, nested.substr(0, innerEnd), E::incomplete});

    rows.push_back({"text named .zip", F::zip, std::string(2000, 't'), E::unknown});
    rows.push_back(
        {"zip behind a self-extracting stub", F::zip, "MZ" + std::string(510, '\x90') + zip, E::unknown});
}

#ifndef _WIN32
// Archives packed by Debian's 7zz and zip from a folder of a few files.
void addPacked(std::vector<Case>& rows) {
    EXPECT_EQ(std::system("command -v 7zz >/dev/null && command -v zip >/dev/null"), 0)
        << "7zz or zip is missing: run scripts/setup.sh";
    test::WorkDir dir;
    const std::string files =
        "mkdir -p src/Data && seq 1 1000 > src/Data/a.txt && head -c 700 /dev/urandom > src/Data/b.bin && "
        "echo r > src/readme.txt && cd src && ";
    struct Packed {
        const char* what;
        ArchiveFormat format;
        const char* command;  // packs src/ into ../out
    };
    const Packed packed[] = {
        {"7z packed by 7zz, solid", ArchiveFormat::sevenZip, "7zz a -bso0 -ms=on ../out.7z ."},
        {"7z packed by 7zz, an entry a block", ArchiveFormat::sevenZip, "7zz a -bso0 -ms=off ../out.7z ."},
        {"zip packed by 7zz", ArchiveFormat::zip, "7zz a -bso0 -tzip ../out.zip ."},
        {"zip packed by zip", ArchiveFormat::zip, "zip -qr ../out.zip ."},
        {"zip packed by zip, zip64 forced", ArchiveFormat::zip, "zip -qr -fz ../out.zip ."},
        {"zip packed by zip, with a comment", ArchiveFormat::zip,
         "zip -qr ../out.zip . && echo 'made here' | zip -qz ../out.zip"},
    };
    for (const Packed& p : packed) {
        std::filesystem::remove_all("src");
        std::filesystem::remove("out.7z");
        std::filesystem::remove("out.zip");
        const std::string command = files + p.command;
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
            continue;
        }
        const char* out = p.format == ArchiveFormat::zip ? "out.zip" : "out.7z";
        rows.push_back({p.what, p.format, test::readFile(out), ArchiveEnd::complete});
    }
}
#endif

std::vector<Case> cases() {
    std::vector<Case> rows;
    addRar4(rows);
    addRar5(rows);
    addSevenZip(rows);
    addZip(rows);
#ifndef _WIN32
    addPacked(rows);
#endif
    rows.push_back({"no archive format", ArchiveFormat::none, fixture("test_read_format_rar5_solid.rar"),
                    ArchiveEnd::unknown});
    return rows;
}

TEST(ArchiveCompletenessTest, TellsWholeArchivesFromCutOnes) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const ArchiveEndCheck result = check(c.format, c.bytes);
        EXPECT_EQ(name(result.end), std::string(name(c.end))) << result.detail;
        EXPECT_FALSE(result.detail.empty());
    }
}

// Every shorter copy of a whole archive, from the empty file a copy begins with to one that lacks only the
// last byte of the end record.
TEST(ArchiveCompletenessTest, EveryCopyCutShortIsIncomplete) {
    for (const Case& c : cases()) {
        if (c.end != ArchiveEnd::complete) continue;
        SCOPED_TRACE(c.what);
        for (std::size_t size = 0; size < c.bytes.size() - c.padding; ++size) {
            const ArchiveEndCheck result = check(c.format, c.bytes.substr(0, size));
            if (result.end != ArchiveEnd::incomplete) {
                ADD_FAILURE() << "cut to " << size << " of " << c.bytes.size()
                              << " bytes: " << name(result.end) << ", " << result.detail;
                break;
            }
        }
    }
}

// A read that fails (the file shrank under the check, or the disk failed) never lets an archive pass for
// whole, whichever of the check's reads it is.
TEST(ArchiveCompletenessTest, AFailedReadIsNotWhole) {
    for (const Case& c : cases()) {
        if (c.end != ArchiveEnd::complete) continue;
        SCOPED_TRACE(c.what);
        auto reads = [&](std::size_t failFrom, std::size_t& count) {
            count = 0;
            return checkArchiveEnd(c.format, c.bytes.size(),
                                   [&](std::uint64_t offset, std::span<std::uint8_t> out) {
                                       if (count++ >= failFrom || offset > c.bytes.size() ||
                                           out.size() > c.bytes.size() - offset)
                                           return false;
                                       std::memcpy(out.data(), c.bytes.data() + offset, out.size());
                                       return true;
                                   });
        };
        std::size_t total = 0;
        ASSERT_EQ(reads(SIZE_MAX, total).end, ArchiveEnd::complete);
        for (std::size_t failFrom = 0; failFrom < total; ++failFrom) {
            std::size_t count = 0;
            const ArchiveEndCheck result = reads(failFrom, count);
            EXPECT_EQ(name(result.end), std::string(name(ArchiveEnd::incomplete)))
                << "read " << failFrom + 1 << " and those after it fail: " << result.detail;
        }
    }
}

}  // namespace
}  // namespace qk

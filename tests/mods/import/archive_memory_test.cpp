// The archive libraries' memory bound: the count of what they hold, the refusal before anything is allocated,
// the peak, and blocks the count never took. Then libarchive itself, reading 7z archives whose headers ask
// for gigabytes: each request is refused while the libraries hold little, and the read fails as for a damaged
// archive.
#include "mods/import/archive_memory.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace qk {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kHundredMillion = 100'000'000;

// What the libraries hold now: a scope's peak starts there.
std::uint64_t heldNow() {
    return ArchiveMemoryScope().peak();
}

class LimitForTest {
public:
    explicit LimitForTest(std::uint64_t bytes) : previous_(setArchiveMemoryLimit(bytes)) {}
    ~LimitForTest() { setArchiveMemoryLimit(previous_); }
    LimitForTest(const LimitForTest&) = delete;
    LimitForTest& operator=(const LimitForTest&) = delete;

private:
    std::uint64_t previous_;
};

TEST(ArchiveMemoryTest, CountsEveryBlockUntilItIsFreed) {
    const std::uint64_t before = heldNow();
    {
        ArchiveMemoryScope scope;
        void* block = qk_archive_malloc(1000);
        void* zeroed = qk_archive_calloc(100, 30);
        char* text = qk_archive_strdup("Data/textures/a.dds");
        char* part = qk_archive_strndup("Data/meshes", 4);
        wchar_t* wide = qk_archive_wcsdup(L"Data");
        ASSERT_TRUE(block && zeroed && text && part && wide);
        EXPECT_STREQ(text, "Data/textures/a.dds");
        EXPECT_STREQ(part, "Data");
        EXPECT_STREQ(wide, L"Data");
        EXPECT_EQ(static_cast<unsigned char*>(zeroed)[2999], 0);
        const std::uint64_t small = 1000 + 3000 + 20 + 5 + 5 * sizeof(wchar_t);
        EXPECT_GE(scope.peak(), before + small);

        block = qk_archive_realloc(block, 200000);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(scope.peak(), before + small - 1000 + 200000);
        block = qk_archive_realloc(block, 10);
        ASSERT_NE(block, nullptr);
        // Shrinking gives back what the block no longer holds; the peak stays where it was.
        EXPECT_LT(heldNow(), before + small + 1000);
        EXPECT_EQ(scope.refusedRequest(), 0u);
        for (void* each :
             {block, zeroed, static_cast<void*>(text), static_cast<void*>(part), static_cast<void*>(wide)})
            qk_archive_free(each);
        qk_archive_free(nullptr);
    }
    EXPECT_EQ(heldNow(), before);
}

// Each request would take the count past a 1 MiB limit: it is refused with ENOMEM before the C library sees
// it (under AddressSanitizer a request for 32 TiB that reached malloc would end the test), the count is
// unchanged, and the largest request refused is the one reported.
TEST(ArchiveMemoryTest, RefusesBeforeAllocating) {
    const LimitForTest limit(heldNow() + kMiB);
    void* kept = qk_archive_malloc(512 * 1024);
    ASSERT_NE(kept, nullptr);
    ArchiveMemoryScope scope;
    const std::uint64_t held = scope.peak();
    struct Case {
        const char* what;
        void* (*request)(void* kept);
        std::uint64_t reported;
    };
    const Case cases[] = {
        {"malloc past the limit", [](void*) { return qk_archive_malloc(768 * 1024); }, 768 * 1024},
        {"calloc past the limit", [](void*) { return qk_archive_calloc(1024, 1024); }, kMiB},
        {"calloc whose product overflows", [](void*) { return qk_archive_calloc(SIZE_MAX / 2, 4); },
         UINT64_MAX},
        {"32 TiB", [](void*) { return qk_archive_malloc(std::size_t{32} << 40); }, std::uint64_t{32} << 40},
        {"realloc growing past the limit", [](void* block) { return qk_archive_realloc(block, 2 * kMiB); },
         2 * kMiB},
        {"a copy past the limit",
         [](void*) {
             static const std::string longText(768 * 1024, 'x');
             return static_cast<void*>(qk_archive_strdup(longText.c_str()));
         },
         768 * 1024 + 1},
    };
    std::uint64_t largest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(c.request(kept), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        largest = std::max(largest, c.reported);
        EXPECT_EQ(scope.refusedRequest(), largest);
        EXPECT_EQ(scope.peak(), held);
    }
    // The block a refused realloc was asked to grow is still there and still counted.
    static_cast<char*>(kept)[512 * 1024 - 1] = 'k';
    // A request that fits is still granted.
    void* fits = qk_archive_malloc(64 * 1024);
    EXPECT_NE(fits, nullptr);
    qk_archive_free(fits);
    qk_archive_free(kept);
}

// The C library's own blocks reach free too (a string it allocated, passed on): the count goes down to zero
// at most, and a count that wrapped round below zero would refuse every request after.
TEST(ArchiveMemoryTest, AForeignBlockDoesNotTakeTheCountBelowZero) {
    void* counted = qk_archive_malloc(100);
    ASSERT_NE(counted, nullptr);
    qk_archive_free(std::malloc(kMiB));
    EXPECT_EQ(heldNow(), 0u);
    const LimitForTest limit(64 * 1024);
    ArchiveMemoryScope scope;
    void* block = qk_archive_malloc(32 * 1024);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(scope.refusedRequest(), 0u);
    EXPECT_LT(scope.peak(), 64 * 1024u);
    qk_archive_free(block);
    qk_archive_free(counted);
    EXPECT_EQ(heldNow(), 0u);
}

// libarchive allocates on its decoder thread and the caller's: one count for the process, and one limit
// across threads.
TEST(ArchiveMemoryTest, ThreadsShareOneCount) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 64;
    constexpr std::size_t kBlock = 4096;
    const std::uint64_t before = heldNow();
    ArchiveMemoryScope scope;
    std::latch allHeld(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < kBlocks; ++i) blocks.push_back(qk_archive_malloc(kBlock));
            allHeld.arrive_and_wait();
            for (void* block : blocks) qk_archive_free(block);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(scope.peak(), before + kThreads * kBlocks * kBlock);
    EXPECT_EQ(scope.refusedRequest(), 0u);
    EXPECT_EQ(heldNow(), before);
}

// 7z archives, through libarchive.

// Made by `7zz a -m0=lzma:d=64k -mhc=off -mtm=off -mtc=off -mta=off Data/a.txt` (the file holds
// "dictionary\n"): LZMA, a 4 KiB dictionary (7-Zip shrinks it to the data), the header not packed.
const std::string kSmallLzma(
    "\x37\x7a\xbc\xaf\x27\x1c\x00\x04\x62\x5d\x0f\x8c\x10\x00\x00\x00\x00\x00\x00\x00\x52\x00\x00\x00"
    "\x00\x00\x00\x00\x75\x69\x2e\x62\x00\x32\x1a\x48\x8e\x8b\x07\x7a\x0d\xc3\xa2\x57\x0b\x90\xdf\x00"
    "\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05\x5d\x00\x10\x00\x00\x0c"
    "\x0b\x00\x08\x0a\x01\x8b\x23\xc5\xe0\x00\x00\x05\x01\x19\x06\x00\x00\x00\x00\x00\x00\x11\x17\x00"
    "\x44\x00\x61\x00\x74\x00\x61\x00\x2f\x00\x61\x00\x2e\x00\x74\x00\x78\x00\x74\x00\x00\x00\x19\x00"
    "\x15\x06\x01\x00\x20\x80\xa4\x81\x00\x00",
    130);

// tests/fuzz/corpus/stream_archive_fuzz/7z-header-asks-18-gb: the fuzzer's 90 bytes whose packed header
// declares 18 GiB unpacked, which the reader asks for at once.
const std::string kHeaderAsks18Gb(
    "\x37\x7a\xbc\xaf\x27\x1c\x00\x03\x82\xaf\xca\x88\x10\x00\x00\x00\x00\x00\x00\x00\xa0\x00\x00\x00"
    "\x00\x00\x00\x01\x58\xff\x6c\x6a\xb9\x0d\x88\xd0\xac\x2d\x6b\xa3\x5a\xbb\xe5\x35\xdf\xd1\x41\xd9"
    "\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\x01\x00\x02\x24\x06\xf1\x07\x01\x0a\x53\x07\xd9\x64\x6d"
    "\x64\x9a\xbf\x0e\xd5\x23\x03\x01\xff\xf4\x5d\x00\x20\x80\xb4\x81\x00\x00",
    90);

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = ~0u;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t getLe(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// The archive's header (after the packed streams) replaced by `header`. The start header: 6 signature bytes,
// 2 of version, the CRC of the next 20 bytes, then the header's offset (8), size (8) and CRC (4).
std::string withHeader(const std::string& archive, const std::string& header) {
    const std::size_t offset = getLe(archive, 12, 8);
    std::string out = archive.substr(0, 32 + offset) + header;
    putLe(out, 20, header.size(), 8);
    putLe(out, 28, crc32(header), 4);
    putLe(out, 8, crc32(std::string_view(out).substr(12, 20)), 4);
    return out;
}

std::string headerOf(const std::string& archive) {
    return archive.substr(32 + getLe(archive, 12, 8), getLe(archive, 20, 8));
}

// The LZMA coder's properties (ID 03 01 01, five bytes: lc/lp/pb, then the dictionary size) say `bytes`.
std::string withDictionary(const std::string& archive, std::uint32_t bytes) {
    std::string header = headerOf(archive);
    const std::size_t coder = header.find(std::string("\x03\x01\x01\x05", 4));
    if (coder == std::string::npos) return {};
    putLe(header, coder + 5, bytes, 4);
    return withHeader(archive, header);
}

// A header that declares 100 million folders (the most libarchive takes) and describes none: the reader
// allocates room for all of them before it reads the first.
std::string withHundredMillionFolders(const std::string& archive) {
    // Header, main streams: pack info (position 0, one stream of 16 bytes), then unpack info: folders, the
    // count as a 7z number (0xF0: four more bytes), not external; then the header ends.
    const std::string header("\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\xf0\x00\xe1\xf5\x05\x00\x00\x00", 18);
    return withHeader(archive, header);
}

struct ReadResult {
    bool read = false;  // every header and all data were read
    std::string data;   // what the entries held, one after the other
    std::uint64_t refused = 0;
    std::uint64_t peak = 0;
    std::uint64_t heldBefore = 0;
};

ReadResult readWithLibarchive(const std::string& bytes) {
    ReadResult result;
    result.heldBefore = heldNow();
    ArchiveMemoryScope scope;
    archive* reader = archive_read_new();
    archive_read_support_format_7zip(reader);
    result.read = archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK;
    for (;;) {
        if (!result.read) break;
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            result.read = false;
            break;
        }
        char block[4096];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader, block, sizeof block)) > 0) result.data.append(block, got);
        if (got < 0) result.read = false;
    }
    archive_read_free(reader);
    result.refused = scope.refusedRequest();
    result.peak = scope.peak();
    return result;
}

TEST(ArchiveMemoryTest, AWellMadeArchiveReadsWithinTheBound) {
    const ReadResult result = readWithLibarchive(kSmallLzma);
    EXPECT_TRUE(result.read);
    EXPECT_EQ(result.data, "dictionary\n");
    EXPECT_EQ(result.refused, 0u);
    // The libraries' allocations reach the count: the dictionary alone is 4 KiB.
    EXPECT_GT(result.peak, result.heldBefore + 4096);
    EXPECT_EQ(heldNow(), result.heldBefore);
}

TEST(ArchiveMemoryTest, HeadersThatAskForGigabytesAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t leastRefused;
        std::uint64_t mostRefused;
    };
    const Case cases[] = {
        // A setting 7-Zip offers; liblzma allocates the dictionary when the entry's data is first read.
        {"an LZMA dictionary of 1536 MiB", withDictionary(kSmallLzma, 1536 * kMiB), 1536 * kMiB, 1537 * kMiB},
        // Room for the whole header, read ahead before a byte of it is parsed.
        {"a packed header of 18 GiB", kHeaderAsks18Gb, 16 * kGiB, 19 * kGiB},
        // 100 million folder records of about a hundred bytes each.
        {"100 million folders", withHundredMillionFolders(kSmallLzma), kHundredMillion * 80,
         kHundredMillion * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        const ReadResult result = readWithLibarchive(c.bytes);
        EXPECT_FALSE(result.read);
        EXPECT_GE(result.refused, c.leastRefused);
        EXPECT_LE(result.refused, c.mostRefused);
        EXPECT_LT(result.peak, kArchiveMemoryLimit);
        EXPECT_EQ(heldNow(), result.heldBefore);
    }
}

}  // namespace
}  // namespace qk

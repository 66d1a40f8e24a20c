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
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory_hungry_archives.h"
#include "mods/import/archive_importer.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

using test::kHeaderAsks18Gb;
using test::kSmallLzma;
using test::withDictionary;
using test::withHundredMillionFolders;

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
    // A mutex and a condition variable rather than std::latch, whose waits can miss their wake-up in the
    // Windows build's C++ library (GCC 12 without futexes) and hang the test.
    std::mutex lock;
    std::condition_variable changed;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < kBlocks; ++i) blocks.push_back(qk_archive_malloc(kBlock));
            {
                std::unique_lock guard(lock);
                ++holding;
                changed.notify_all();
                changed.wait(guard, [&] { return holding == kThreads; });
            }
            for (void* block : blocks) qk_archive_free(block);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GE(scope.peak(), before + kThreads * kBlocks * kBlock);
    EXPECT_EQ(scope.refusedRequest(), 0u);
    EXPECT_EQ(heldNow(), before);
}

// 7z archives, through libarchive.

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

// The import says what an archive refused by the bound needs, keeps it, and writes nothing.
TEST(ArchiveMemoryTest, AnImportRefusedByTheBoundSaysWhatTheArchiveNeeds) {
    const std::pair<std::string, std::string> cases[] = {
        {withDictionary(kSmallLzma, 1536 * kMiB),
         "Mod.7z archive kept: unpacking it needs 1536 MiB of memory"},
        {kHeaderAsks18Gb, "Mod.7z archive kept: unpacking it needs "},
    };
    for (const auto& [bytes, line] : cases) {
        SCOPED_TRACE(line);
        test::WorkDir dir;
        test::LogCapture log;
        test::writeFile("quendakit/Mod.7z", bytes);
        ArchiveImporter importer;
        importer.scanArchives();
        EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_TRUE(log.contains("more than the 512 MiB QuendaKit gives an archive"));
        EXPECT_FALSE(std::filesystem::exists("quendakit/Mod"));
        EXPECT_EQ(test::readFile("quendakit/Mod.7z"), bytes);
    }
}

}  // namespace
}  // namespace qk

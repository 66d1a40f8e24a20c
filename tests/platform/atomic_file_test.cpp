#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::WorkDir;
using test::writeFile;

const fs::path kTarget = "quendakit/settings.json";
const std::string kOld = "{\"old\": \"the bytes the file held before, longer than the new ones\"}";
const std::string kNew = "{\"new\": 1}";
const std::string kLonger = kOld + kOld + kOld;

#ifdef _WIN32
// Another program's handle on the file, open for reading with the given sharing.
class Holder {
public:
    Holder(const fs::path& path, DWORD share)
        : handle_(CreateFileW(fs::absolute(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {}
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};
#endif

// What a row leaves on disk: which paths hold the new bytes, which the old ones, which are still links.
struct Row {
    const char* name;
    std::function<void()> setup;  // the old file as the row wants it, under kTarget
    std::string bytes = kNew;
    bool ok = true;
    bool inPlace = false;
    bool replaceRefused = false;
    fs::path written = kTarget;
    std::vector<fs::path> holdNew = {kTarget};
    std::vector<fs::path> holdOld = {};
    std::vector<fs::path> stillLinks = {};
    int share = -1;  // Windows: another program holds kTarget with this sharing while the write runs
};

void plainOld() {
    writeFile(kTarget, kOld);
}

// The old file stored elsewhere, with kTarget as its second name.
void hardLinkedOld() {
    writeFile("store/kept.json", kOld);
    fs::create_directories("quendakit");
    fs::create_hard_link("store/kept.json", kTarget);
}

// Every way a file can be found at the target, and what a safe write makes of each.
TEST(WriteFileSafely, LeavesTheOldBytesOrTheWholeNewOnesWhereThePlayerLooks) {
    std::vector<Row> rows = {
        {.name = "plain file", .setup = plainOld},
        {.name = "plain file grows", .setup = plainOld, .bytes = kLonger},
        {.name = "no file yet", .setup = [] { fs::create_directories("quendakit"); }},
        {.name = "hard link, shorter",
         .setup = hardLinkedOld,
         .inPlace = true,
         .holdNew = {kTarget, "store/kept.json"}},
        {.name = "hard link, longer",
         .setup = hardLinkedOld,
         .bytes = kLonger,
         .inPlace = true,
         .holdNew = {kTarget, "store/kept.json"}},
        {.name = "read-only file",
         .setup =
             [] {
                 plainOld();
                 fs::permissions(kTarget,
                                 fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                 fs::perm_options::remove);
             },
         .ok = false,
         .holdNew = {},
         .holdOld = {kTarget}},
        {.name = "folder in its place",
         .setup = [] { writeFile(kTarget / "inside.txt", kOld); },
         .ok = false,
         .replaceRefused = true,
         .holdNew = {},
         .holdOld = {kTarget / "inside.txt"}},
#ifdef _WIN32
        {.name = "held, sharing reading and writing but not deletion",
         .setup = plainOld,
         .inPlace = true,
         .replaceRefused = true,
         .share = FILE_SHARE_READ | FILE_SHARE_WRITE},
        {.name = "held, sharing reading only",
         .setup = plainOld,
         .ok = false,
         .inPlace = true,
         .replaceRefused = true,
         .holdNew = {},
         .holdOld = {kTarget},
         .share = FILE_SHARE_READ},
        {.name = "held, sharing nothing",
         .setup = plainOld,
         .ok = false,
         .inPlace = true,
         .replaceRefused = true,
         .holdNew = {},
         .holdOld = {kTarget},
         .share = 0},
#else
        {.name = "link chain with relative targets",
         .setup =
             [] {
                 writeFile("store/real.json", kOld);
                 fs::create_directories("quendakit");
                 fs::create_symlink("real.json", "store/link.json");
                 fs::create_symlink("../store/link.json", kTarget);
             },
         .written = "store/real.json",
         .holdNew = {kTarget, "store/real.json"},
         .stillLinks = {kTarget, "store/link.json"}},
        {.name = "link to a file not there yet",
         .setup =
             [] {
                 fs::create_directories("store");
                 fs::create_directories("quendakit");
                 fs::create_symlink(fs::absolute("store/missing.json"), kTarget);
             },
         .written = "store/missing.json",
         .holdNew = {kTarget, "store/missing.json"},
         .stillLinks = {kTarget}},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkDir dir;
        row.setup();
#ifdef _WIN32
        std::optional<Holder> holder;
        if (row.share >= 0) {
            holder.emplace(kTarget, static_cast<DWORD>(row.share));
            ASSERT_TRUE(holder->held());
        }
#endif
        const FileSave save = writeFileSafely(kTarget, row.bytes);
#ifdef _WIN32
        if (holder) holder->release();
#endif
        EXPECT_EQ(!save.error, row.ok) << save.error.message();
        EXPECT_EQ(save.inPlace, row.inPlace);
        EXPECT_EQ(static_cast<bool>(save.replaceError), row.replaceRefused) << save.replaceError.message();
        EXPECT_EQ(fs::weakly_canonical(save.written), fs::weakly_canonical(row.written));
        EXPECT_TRUE(save.keptCopy.empty());
        for (const fs::path& path : row.holdNew) EXPECT_EQ(readFile(path), row.bytes) << path;
        for (const fs::path& path : row.holdOld) EXPECT_EQ(readFile(path), kOld) << path;
        for (const fs::path& path : row.stillLinks) EXPECT_TRUE(fs::is_symlink(path)) << path;
        EXPECT_FALSE(fs::exists(fs::path(save.written) += ".tmp"));
        EXPECT_FALSE(fs::exists("quendakit/settings.json.tmp"));
        std::error_code ec;
        fs::permissions(kTarget, fs::perms::owner_write, fs::perm_options::add, ec);  // so it can be removed
    }
}

#ifdef _WIN32
// A file link as Windows makes it. Wine 8 reports success and makes nothing, so the test is skipped there;
// the end-to-end tests follow a link of the host system instead.
TEST(WriteFileSafely, WindowsSymbolicLinkIsFollowed) {
    WorkDir dir;
    writeFile("store/real.json", kOld);
    fs::create_directories("quendakit");
    const bool made =
        CreateSymbolicLinkW(fs::absolute(kTarget).c_str(), fs::absolute("store/real.json").c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(kTarget.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "symbolic links cannot be made here";
    const FileSave save = writeFileSafely(kTarget, kNew);
    EXPECT_FALSE(save.error) << save.error.message();
    EXPECT_EQ(readFile("store/real.json"), kNew);
    EXPECT_TRUE(GetFileAttributesW(kTarget.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}
#endif

}  // namespace
}  // namespace qk

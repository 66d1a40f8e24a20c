// The index walk over trees real players drop in: folders nested far deeper than a thread's stack allows a
// recursion per folder, paths past the old Windows limit of 260 characters, and links resolved to their
// target's place.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "mods/index/index_builder.h"
#include "platform/directory_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using PathString = std::basic_string<PathChar>;
using test::LogCapture;
using test::WorkDir;
using test::writeFile;

// Far less than the 1 MB most games give their threads, so a walk that recurses per folder runs out here
// within a few hundred folders; one that keeps its own stack does not.
constexpr std::size_t kSmallStack = 256 * 1024;

// Runs `work` on a thread of its own with a stack of `bytes`, and waits for it.
void runOnSmallStack(std::size_t bytes, const std::function<void()>& work) {
    static auto entry = [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); };
#ifdef _WIN32
    HANDLE thread = CreateThread(
        nullptr, bytes,
        [](void* arg) -> DWORD {
            entry(arg);
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      entry(arg);
                      return nullptr;
                  },
                  const_cast<std::function<void()>*>(&work)),
              0);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
#endif
}

// Makes `depth` nested folders named "d" below `base` with the file "bottom.txt" in the last one, through
// the file system's own calls: the path outgrows what std::filesystem handles on Windows.
PathString makeDeepTree(const fs::path& base, int depth) {
    fs::create_directories(base);
#ifdef _WIN32
    PathString path = L"\\\\?\\" + fs::absolute(base).make_preferred().native();
    for (int i = 0; i < depth; ++i) {
        path += L"\\d";
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    }
    HANDLE file =
        CreateFileW((path + L"\\bottom.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
#else
    PathString path = fs::absolute(base).native();
    for (int i = 0; i < depth; ++i) {
        path += "/d";
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << errno;
    }
    writeFile(path + "/bottom.txt", "bottom");
#endif
    return path;
}

// Removes what makeDeepTree made, bottom up (std::filesystem cannot reach that deep on Windows).
void removeDeepTree(PathString path, int depth) {
#ifdef _WIN32
    DeleteFileW((path + L"\\bottom.txt").c_str());
    for (int i = 0; i < depth; ++i) {
        RemoveDirectoryW(path.c_str());
        path.resize(path.size() - 2);
    }
#else
    (void)path;
    (void)depth;  // std::filesystem removes it with the work folder
#endif
}

bool runningUnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::string deepKey(int depth) {
    std::string key = "data/";
    for (int i = 0; i < depth; ++i) key += "d/";
    return key + "bottom.txt";
}

bool holds(const FileIndex& index, std::string_view key) {
    return index.find(key, hashKey(key)) != nullptr;
}

TEST(IndexWalkTest, FoldersNestedDeeperThanTheStackAllowsAreWalked) {
    WorkDir dir;
    LogCapture log;
#ifdef _WIN32
    // Far past 260 characters. Wine finds every component of a path anew, so each folder costs its depth.
    constexpr int kDepth = 400;
#else
    constexpr int kDepth = 1500;  // under the 4,096 bytes a Linux path may have
#endif
    writeFile("quendakit/Deep/Data/top.dds", "top");
    writeFile("quendakit/Other/Data/other.dds", "other");
    const PathString deep = makeDeepTree("quendakit/Deep/Data", kDepth);
    writeFile("quendakit/Deep/Data/zz/after.dds", "listed after the deep tree in most orders");

    std::optional<IndexBuild> build;
    runOnSmallStack(kSmallStack, [&] {
        build.emplace(buildFileIndex({{"Deep", true}, {"Other", true}}, "quendakit"));
    });
    ASSERT_TRUE(*build) << build->error();
    const FileIndex& index = *build->value();
    EXPECT_TRUE(holds(index, "data/top.dds"));
    EXPECT_TRUE(holds(index, "data/other.dds"));
    EXPECT_TRUE(holds(index, "data/zz/after.dds"));
    EXPECT_TRUE(holds(index, deepKey(kDepth)));
    EXPECT_EQ(index.size(), 4u);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    removeDeepTree(deep, kDepth);
}

// What the resolver gives for each kind of path: the object's own path, whether it is a file, or an error.
TEST(ResolveFinalPathTest, GivesWhereAPathFinallyLeads) {
    WorkDir dir;
    writeFile("mods/Mod/Data/File.dds", "f");
    const fs::path base = fs::absolute("mods");
    const PathString deep = makeDeepTree("mods/Deep", 200);  // about 400 characters
#ifdef _WIN32
    const PathString deepFile = deep.substr(4) + L"\\bottom.txt";  // without \\?\: the resolver adds it
#else
    const PathString deepFile = deep + "/bottom.txt";
#endif
    struct Row {
        const char* what;
        fs::path path;
        bool resolves;
        bool isFile;
        fs::path leadsTo;
    };
    std::vector<Row> rows = {
        {"a file", base / "Mod" / "Data" / "File.dds", true, true, base / "Mod" / "Data" / "File.dds"},
        {"a folder", base / "Mod" / "Data", true, false, base / "Mod" / "Data"},
        {"a path with a dot-dot", base / "Mod" / "Data" / ".." / "Data" / "File.dds", true, true,
         base / "Mod" / "Data" / "File.dds"},
        {"nothing there", base / "Mod" / "Data" / "missing.dds", false, false, {}},
        {"a path past 260 characters", fs::path(deepFile), true, true, fs::path(deepFile)},
#ifdef _WIN32
        // The file system ignores letter case; the final path has the letters as they are on disk.
        {"another letter case", base / "MOD" / "data" / "file.DDS", true, true,
         base / "Mod" / "Data" / "File.dds"},
#endif
    };
#ifndef _WIN32
    fs::create_symlink(base / "Mod" / "Data" / "File.dds", "mods/Mod/alias.dds");
    fs::create_symlink("Data/File.dds", "mods/Mod/relative.dds");
    fs::create_directory_symlink(base / "Mod", "mods/ModLink");
    fs::create_symlink(base / "nowhere", "mods/dangling");
    rows.push_back(
        {"a link to a file", base / "Mod" / "alias.dds", true, true, base / "Mod" / "Data" / "File.dds"});
    rows.push_back(
        {"a relative link", base / "Mod" / "relative.dds", true, true, base / "Mod" / "Data" / "File.dds"});
    rows.push_back({"a file through a linked folder", base / "ModLink" / "Data" / "File.dds", true, true,
                    base / "Mod" / "Data" / "File.dds"});
    rows.push_back({"a dangling link", base / "dangling", false, false, {}});
#endif
    // The work folder itself may lie behind a link (a temporary folder often does): compare final forms.
    const FinalPath baseFinal = resolveFinalPath(base.c_str());
    ASSERT_FALSE(baseFinal.error) << baseFinal.error.message();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.path.native() == deepFile && runningUnderWine()) {
            // Wine's GetFinalPathNameByHandleW reads the name into a MAX_PATH buffer of its own and answers
            // ERROR_MORE_DATA; Windows has no such limit.
            std::printf("skipped under Wine: %s\n", row.what);
            continue;
        }
        const FinalPath got = resolveFinalPath(row.path.c_str());
        EXPECT_EQ(!got.error, row.resolves) << got.error.message();
        if (!row.resolves) {
            EXPECT_TRUE(got.path.empty());
            continue;
        }
        EXPECT_EQ(got.isFile, row.isFile);
        const PathString expected = baseFinal.path + row.leadsTo.native().substr(base.native().size());
        EXPECT_EQ(got.path, expected);
    }
    removeDeepTree(deep, 200);
}

TEST(IndexWalkTest, LinkedFilesAreIndexedAtTheirTargetsPlace) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine 8 makes neither symbolic links nor junctions";
#else
    WorkDir dir;
    writeFile("quendakit/A/Data/real.dds", "real");
    writeFile("quendakit/A/Data/sub/inner.dds", "inner");
    writeFile("outside/Data/far.dds", "far");
    fs::create_symlink("sub/inner.dds", "quendakit/A/Data/alias.dds");
    fs::create_symlink(fs::absolute("outside/Data/far.dds"), "quendakit/A/Data/far.dds");
    fs::create_symlink(fs::absolute("quendakit/A/Data/gone.dds"), "quendakit/A/Data/dangling.dds");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "quendakit/Linked");
    writeFile("elsewhere/Data/x.dds", "x");
    fs::create_symlink(fs::absolute("elsewhere/Data/x.dds"), "elsewhere/Data/y.dds");
    LogCapture log;
    IndexBuild build = buildFileIndex({{"A", true}, {"Linked", true}}, "quendakit");
    ASSERT_TRUE(build) << build.error();
    const FileIndex& index = *build.value();
    EXPECT_TRUE(holds(index, "data/real.dds"));
    EXPECT_TRUE(holds(index, "data/sub/inner.dds"));
    EXPECT_FALSE(holds(index, "data/alias.dds")) << "indexed at its target's place instead";
    EXPECT_FALSE(holds(index, "data/far.dds")) << "a target outside the mod folder is never returned";
    EXPECT_FALSE(holds(index, "data/dangling.dds"));
    EXPECT_TRUE(holds(index, "data/x.dds")) << "a linked mod folder is walked like any other";
    EXPECT_FALSE(holds(index, "data/y.dds"));
    EXPECT_EQ(log.count("[warning] Mod file skipped, its link cannot be resolved:"), 1);
    // Every reload walks the mods again: what the player has not mended yet is told once per run.
    ASSERT_TRUE(buildFileIndex({{"A", true}, {"Linked", true}}, "quendakit"));
    EXPECT_EQ(log.count("[warning] Mod file skipped, its link cannot be resolved:"), 1);
#endif
}

}  // namespace
}  // namespace qk

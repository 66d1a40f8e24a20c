// The real file hooks over two functions of this program's own: located in its image, hooked through
// the kit, called from many threads while the mod manager rebuilds its index, and removed again.
#include "redirect/file_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hookkit/min_hook.h"
#include "mod_folder_fixture.h"
#include "platform/narrow_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/mod_edits.h"

namespace {

// What the last body call on this thread received.
thread_local const char* tReceivedPointer = nullptr;
thread_local char tReceived[1024];
thread_local std::uintptr_t tReceivedValue = 0;
thread_local std::uint32_t tReceivedFlags = 0;

void record(const char* path) {
    tReceivedPointer = path;
    if (path != nullptr) {
        std::strncpy(tReceived, path, sizeof tReceived - 1);
        tReceived[sizeof tReceived - 1] = '\0';
    } else {
        tReceived[0] = '\0';
    }
}

}  // namespace

extern "C" {
std::uintptr_t OwnCompressedCreate(const char* path, std::uintptr_t value, std::uint32_t flags);
std::uintptr_t OwnStat(const char* path);

std::uintptr_t OwnCompressedCreateBody(const char* path, std::uintptr_t value, std::uint32_t flags) {
    record(path);
    tReceivedValue = value;
    tReceivedFlags = flags;
    return value ^ flags ^ 0x5A5A;
}

std::uintptr_t OwnStatBody(const char* path) {
    record(path);
    return 7;
}
}

namespace qk {
namespace {

using test::LogCapture;

std::string hex(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

class FileHooksTest : public test::ModFolderFixture {
protected:
    /// Starts the hooks the way the core does; the settings and importer singletons come first.
    void startHooks() {
        Config::create();
        ArchiveImporter::create();
        hooks_ = std::make_unique<FileHooks>(running_);
        test::settleEdits();  // the start-up's save is logged before the hooks' lines
    }
    void TearDown() override { hooks_.reset(); }

    std::atomic<bool> running_{true};
    std::unique_ptr<FileHooks> hooks_;
};

TEST_F(FileHooksTest, InstallsOnBothFunctionsAndRedirectsTheirCalls) {
    const std::string a = toNarrowLossy(writeModFile("ModA/Data/gui/flag.png", "A"));
    LogCapture log;
    startHooks();
    ASSERT_TRUE(running_.load());
    ASSERT_NE(ModManager::instance(), nullptr);
    ASSERT_TRUE(hooks_->install());

    const auto lines = log.lines();
    const std::string statLine = "[info] Stat hook active at " + hex(reinterpret_cast<void*>(&OwnStat));
    const std::string openLine =
        "[info] CompressedCreate hook active at " + hex(reinterpret_cast<void*>(&OwnCompressedCreate)) + "\n";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind(statLine, 0), 0u) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back().rfind(openLine, 0), 0u) << lines.back();

    // Redirected: the mod's path in a buffer of the detour's; the other arguments and the result as
    // the game's function gives them.
    const char* game = R"(C:\Games\Blitz\packs\GUI\Flag.PNG)";
    EXPECT_EQ(OwnCompressedCreate(game, 0x1234567890, 0xFFFFFFFF), 0x1234567890 ^ 0xFFFFFFFF ^ 0x5A5A);
    EXPECT_NE(tReceivedPointer, game);
    EXPECT_EQ(std::string(tReceived), a);
    EXPECT_EQ(tReceivedValue, 0x1234567890u);
    EXPECT_EQ(tReceivedFlags, 0xFFFFFFFFu);
    EXPECT_EQ(OwnStat("Data/gui/flag.png"), 7u);
    EXPECT_EQ(std::string(tReceived), a);

    // Passed through: the game's very pointer.
    for (const char* path : {"Data/gui/other.png", "C:/no/key.txt", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(OwnStat(path), 7u);
        EXPECT_EQ(tReceivedPointer, path);
        (void)OwnCompressedCreate(path, 1, 2);
        EXPECT_EQ(tReceivedPointer, path);
    }

    // Removed: calls reach the functions untouched and the mod manager is gone.
    hooks_.reset();
    EXPECT_EQ(ModManager::instance(), nullptr);
    EXPECT_EQ(OwnStat(game), 7u);
    EXPECT_EQ(tReceivedPointer, game);
}

TEST_F(FileHooksTest, UnreadyHookingLibraryLeavesNothingMadeAndClearsTheRunningFlag) {
    ASSERT_EQ(MH_Initialize(), MH_OK);  // a second initialisation fails
    LogCapture log;
    startHooks();
    EXPECT_FALSE(running_.load());
    EXPECT_EQ(ModManager::instance(), nullptr);
    EXPECT_TRUE(log.contains("[error] Failed to init MH: MH_ERROR_ALREADY_INITIALIZED"));
    hooks_.reset();  // its destructor uninitialises the library it found ready
    MH_Uninitialize();
}

// Eight game threads call both functions while the index is rebuilt over and over: every call gets
// either the whole old or the whole new answer, never a mix, a torn path or a crash.
TEST_F(FileHooksTest, ThreadsAreAnsweredCorrectlyWhileTheIndexIsRebuilt) {
    const std::string a = toNarrowLossy(writeModFile("ModA/Data/a.txt", "A"));
    const std::string b = toNarrowLossy(writeModFile("ModB/Data/b.txt", "B"));
    const std::string shadowTop = toNarrowLossy(writeModFile("ModA/Data/both.txt", "A"));
    const std::string shadowLow = toNarrowLossy(writeModFile("ModB/Data/both.txt", "B"));
    startHooks();
    ASSERT_TRUE(hooks_->install());
    ModList& mods = ModManager::instance()->mods();
    ASSERT_EQ(mods.size(), 2u);
    if (mods[0].name != "ModA") std::swap(mods[0], mods[1]);
    ModManager::instance()->applyChanges();
    test::settleEdits();

    constexpr int kThreads = 8;
    constexpr int kMinCalls = 2000;
    constexpr int kRebuilds = 60;
    std::atomic<bool> go{false};
    std::atomic<bool> rebuilt{false};
    std::atomic<long> wrong{0};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kMinCalls || !rebuilt.load(); ++i) {
                const int which = (i + t) % 4;
                const char* paths[] = {"Data/a.txt", "Data/b.txt", "Data/both.txt", "Data/none.txt"};
                const char* path = paths[which];
                if (i % 2 == 0) {
                    (void)OwnStat(path);
                } else {
                    (void)OwnCompressedCreate(path, 0, 0);
                }
                const std::string got = tReceived;
                bool ok = false;
                switch (which) {
                    case 0:  // ModA stays enabled throughout
                        ok = got == a;
                        break;
                    case 1:  // ModB is switched on and off
                        ok = got == b || tReceivedPointer == path;
                        break;
                    case 2:  // ModA wins while enabled... and it always is
                        ok = got == shadowTop;
                        break;
                    case 3:
                        ok = tReceivedPointer == path;
                        break;
                }
                if (!ok) wrong.fetch_add(1);
                answered.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (int i = 0; i < kRebuilds; ++i) {
        mods[1].enabled = !mods[1].enabled;
        ModManager::instance()->rebuildIndex();
    }
    rebuilt.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_GE(answered.load(), long{kThreads} * kMinCalls);
    EXPECT_EQ(wrong.load(), 0);
    (void)shadowLow;  // present so that ModA's copy has to win
}

}  // namespace
}  // namespace qk

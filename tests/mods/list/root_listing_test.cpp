#include "mods/list/root_listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::WorkDir;

// Every reload lists the root again: a folder the player has not renamed yet is told about once per run, and
// a second such folder that comes later once too.
TEST(RootListing, AFolderThatCannotBeAModIsWarnedAboutOncePerRun) {
    WorkDir dir;
    LogCapture log;
    const fs::path root("quendakit");
    const fs::path first = root / fs::path(u8"Зима");
    const fs::path second = root / fs::path(u8"Лето");
    fs::create_directories(first);
    for (int reload = 0; reload < 3; ++reload) {
        if (reload == 1) fs::create_directories(second);
        const RootListing listing = listModsRoot(root);
        EXPECT_TRUE(listing.folders.empty());
    }
    EXPECT_EQ(log.count("Cyrillic in name"), 2);
    EXPECT_EQ(log.count("Cyrillic in name"), log.count("skipped"));
}

}  // namespace
}  // namespace qk

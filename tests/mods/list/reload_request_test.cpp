/*
 * Runs rows of made-up folder changes through asksForReload, which weighs one change against the
 * time of the last listing, and through describeCauses, which turns a batch of changes into one
 * log line. Times are offsets from a single clock reading, so no row has to wait.
 */
#include "mods/list/reload_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qk {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = FolderChange::Kind;
using namespace std::chrono_literals;

// Age alone settles an early change: Maps.zip at 1 s against a listing at 2 s asks for nothing,
// Winter.zip at 3 s asks. A later removal also needs the name to be in the list. No row sits
// exactly at 2 s, so a tie is left open.
TEST(ReloadRequest, AChangeTheLastReloadSawAsksForNone) {
    const Clock::time_point t0 = Clock::now();
    // The last reload listed the mods root at t0 + 2 s.
    const Clock::time_point listed = t0 + 2s;
    struct Case {
        const char* what;
        FolderChange change;
        // Whether the mod list holds the name; the loop passes it beside the outer time point of
        // the same name.
        bool listed;
        bool asks;
    };
    const Case cases[] = {
        {"an archive a manual reload unpacked", {Kind::archiveAdded, "Maps.zip", t0 + 1s}, false, false},
        {"an archive that came after the listing", {Kind::archiveAdded, "Winter.zip", t0 + 3s}, false, true},
        {"a file added to a mod before the listing", {Kind::folderChanged, "Alpha", t0 + 1s}, true, false},
        {"a file added to a mod after the listing", {Kind::folderChanged, "Alpha", t0 + 3s}, true, true},
        {"a new folder", {Kind::folderAdded, "Delta", t0 + 3s}, false, true},
        {"a listed folder replaced by a copy", {Kind::folderAdded, "Alpha", t0 + 3s}, true, true},
        {"a folder seen before the listing", {Kind::folderAdded, "Delta", t0 + 1s}, false, false},
        {"a mod folder removed", {Kind::folderRemoved, "Beta", t0 + 3s}, true, true},
        {"a folder the list never had removed", {Kind::folderRemoved, "Temp", t0 + 3s}, false, false},
        {"the mods root back", {Kind::rootReturned, "quendakit", t0 + 3s}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(asksForReload(c.change, c.listed, listed), c.asks);
    }
}

TEST(ReloadRequest, TheLogLineNamesTheFirstCausesAndCountsTheRest) {
    // Builds F0 up to F(count - 1), in order. The time stays empty because no expected line shows
    // one.
    const auto folders = [](int count) {
        std::vector<FolderChange> changes;
        for (int i = 0; i < count; ++i) {
            std::string name("F");
            name.append(std::to_string(i));
            changes.push_back({Kind::folderAdded, name, {}});
        }
        return changes;
    };
    struct Case {
        int count;
        // The most names spelled out: three changes with a limit of 3 get no tail, four get "and 1
        // more".
        std::size_t named;
        std::string expected;
    };
    const Case cases[] = {
        {1, 20, "folder F0 was added"},
        {2, 20, "folder F0 was added, folder F1 was added"},
        {3, 3, "folder F0 was added, folder F1 was added, folder F2 was added"},
        {4, 3, "folder F0 was added, folder F1 was added, folder F2 was added and 1 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(describeCauses(folders(c.count), c.named), c.expected);
    }
    // A storm of 2,000 folders: twenty names and a count, not 50 KB.
    const std::string storm = describeCauses(folders(2000));
    // Without a second argument the limit is twenty: F0 to F19 are named, and 2000 - 20 leaves
    // 1980.
    EXPECT_TRUE(storm.ends_with("folder F19 was added and 1980 more")) << storm;
    // The space ends the name, so this looks for F20 itself and not for a longer name such as
    // F200.
    EXPECT_EQ(storm.find("F20 "), std::string::npos);
}

}  // namespace
}  // namespace qk

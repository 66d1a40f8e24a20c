/*
 * Runs two parts of the list reload on tables of rows. A merge row gives the list before the
 * edits, the list as edited and the list as reloaded, and the result has to equal the expected
 * list entry for entry, order and switches included. A quiet-period row is a script of changes and
 * questions at made-up times, so a one-second wait is checked without waiting.
 */
#include "mods/list/list_merge.h"

#include <gtest/gtest.h>

#include "mods/list/quiet_period.h"

namespace qk {
namespace {

struct MergeCase {
    const char* what;
    ModList base;
    ModList edited;
    ModList reloaded;
    // Old spelling first, new one second. The edits still carry the old name: with {"mod", "Mod"}
    // the edited {"mod", false} has to come out as {"Mod", false}, still in first place.
    std::vector<ModRename> renames;
    ModList expected;
};

TEST(ListMergeTest, ThePlayersEditsGoOnTopOfTheReloadOnce) {
    const MergeCase cases[] = {
        {"no edits: the reload as it came",
         {{"A", true}, {"B", true}},
         {{"A", true}, {"B", true}},
         {{"B", true}, {"C", true}},
         {},
         {{"B", true}, {"C", true}}},
        {"a switch flipped during the reload, a new mod appended by it",
         {{"A", true}, {"B", true}},
         {{"A", false}, {"B", true}},
         {{"A", true}, {"B", true}, {"New", true}},
         {},
         {{"A", false}, {"B", true}, {"New", true}}},
        {"a drag during the reload keeps its order; the new mod stays last",
         {{"A", true}, {"B", true}, {"C", true}},
         {{"C", true}, {"A", true}, {"B", true}},
         {{"A", true}, {"B", true}, {"C", true}, {"New", true}},
         {},
         {{"C", true}, {"A", true}, {"B", true}, {"New", true}}},
        {"a mod the reload dropped stays dropped, edits on it are lost with it",
         {{"A", true}, {"Gone", true}, {"B", true}},
         {{"Gone", false}, {"B", true}, {"A", true}},
         {{"A", true}, {"B", true}},
         {},
         {{"B", true}, {"A", true}}},
        {"a folder renamed in letter case keeps the player's place and switch",
         {{"A", true}, {"mod", true}},
         {{"mod", false}, {"A", true}},
         {{"A", true}, {"Mod", true}},
         {{"mod", "Mod"}},
         {{"Mod", false}, {"A", true}}},
        {"a name saved twice: each entry keeps its own switch by its occurrence",
         {{"A", true}, {"A", true}, {"B", true}},
         {{"A", false}, {"B", true}, {"A", true}},
         {{"A", true}, {"A", true}, {"B", true}},
         {},
         {{"A", false}, {"B", true}, {"A", true}}},
        {"flipped and flipped back: nothing to merge",
         {{"A", true}},
         {{"A", true}},
         {{"A", true}, {"N", true}},
         {},
         {{"A", true}, {"N", true}}},
        {"every entry edited and the list emptied by the reload",
         {{"A", true}, {"B", false}},
         {{"B", true}, {"A", false}},
         {},
         {},
         {}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The first three arguments share one type, so a swapped pair still compiles and only the
        // rows would tell.
        EXPECT_EQ(mergeEditsIntoReload(c.base, c.edited, c.reloaded, c.renames), c.expected);
    }
}

// Each change restarts the period, and its very end counts as due: in the copy row the last change
// comes at 1500, so 2400 is 900 ms later and too early, while 2500 is exactly 1000 ms later and
// due. A true answer uses the spell up, which is why the question at 1500 in the second row gets
// false.
TEST(QuietPeriodTest, ActsOnceAfterTheFolderHasBeenQuietForTheWholePeriod) {
    using namespace std::chrono_literals;
    using Clock = QuietPeriod::Clock;
    struct Event {
        int atMs;
        bool change;  // a change comes; otherwise the period is asked whether it is due
        // The answer expected from due(); not read when `change` is set.
        bool due;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"nothing changed: never due", {{0, false, false}, {5000, false, false}}},
        {"one change: due a full second later, once",
         {{0, true, false}, {999, false, false}, {1000, false, true}, {1500, false, false}}},
        {"a copy writing every half second holds it back until it stops",
         {{0, true, false},
          {500, true, false},
          {1000, true, false},
          {1400, false, false},
          {1500, true, false},
          {2400, false, false},
          {2500, false, true}}},
        {"a second spell after the first is due again",
         {{0, true, false}, {1000, false, true}, {3000, true, false}, {4000, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuietPeriod quiet(1s);
        // The clock's zero point. Several rows have a change at 0 ms, so a change at time zero has
        // to count and cannot double as a mark for "none".
        const Clock::time_point start{};
        for (const Event& e : c.events) {
            const Clock::time_point now = start + std::chrono::milliseconds(e.atMs);
            if (e.change) {
                quiet.touch(now);
                EXPECT_TRUE(quiet.pending());
            } else {
                EXPECT_EQ(quiet.due(now), e.due) << "at " << e.atMs << " ms";
            }
        }
    }
}

}  // namespace
}  // namespace qk

/*
 * Plays the notices of a folder watch by hand and checks what they come to. noteNotice gathers
 * them into a SpellActivity under the first part of each path, endNotices closes the spell, and
 * judgeActivity then weighs one name's activity against what is found at its place. The first test
 * covers that whole path, the other two look at what noteNotice alone returns and stores.
 */
#include "mods/list/watch_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Kind = FolderChange::Kind;
using A = NoticeAction;

// One step of a row's story. Order matters within a row, as a renamedFrom followed by a renamedTo
// reads as one move.
struct Notice {
    const char* path;  // '/' stands for the native separator
    NoticeAction action;
};

// On Windows this turns each '/' into a backslash, elsewhere it changes nothing, so the tables
// need only one spelling of a path.
fs::path native(const char* path) {
    return fs::path(path).make_preferred();
}

// What one spell's notices come to for the name `top`, with `found` at its place afterwards: the kind
// reported, "wait" for an archive waited on, or nothing.
std::optional<std::string> verdict(const std::vector<Notice>& notices, const char* top, FoundAs found) {
    SpellActivity spell;
    for (const Notice& notice : notices) noteNotice(spell, native(notice.path), notice.action, Clock::now());
    // Must come after the last notice and before the names are read: until the notices end, a
    // renamedFrom on its own cannot be told from the first half of a pair.
    endNotices(spell, Clock::now());
    const auto it = spell.names.find(fs::path(top));
    // A name that was never noted and a name judged Verdict::none both come back as nothing, so a
    // row expecting std::nullopt does not tell the two apart.
    if (it == spell.names.end()) return std::nullopt;
    // Filled in by judgeActivity and read only for Verdict::report.
    Kind kind{};
    switch (judgeActivity(it->second, found, kind)) {
        case Verdict::none:
            return std::nullopt;
        case Verdict::waitUntilFree:
            return "wait";
        case Verdict::report:
            return describeChange({kind, fs::path(top), {}});
    }
    // Each case above returns; this covers a value outside the enum and gives every path a return.
    return std::nullopt;
}

// The notices alone do not decide the outcome. Slow, added and found as a folder, is reported as
// added, while Temp, added and then found gone, comes to nothing. Alpha, removed and added again,
// is one addition and not two changes.
TEST(WatchEvents, OneSpellsNoticesComeToOneChangePerNameUnderTheRoot) {
    struct Case {
        const char* what;
        std::vector<Notice> notices;
        // The one name the row asks about. A rename can touch two names, so the move from Alpha to
        // Beta has a row for each.
        const char* top;
        // Supplied by the row rather than looked up, so no folder has to exist on disk.
        FoundAs found;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a folder copied in, files and all",
         {{"Slow", A::added},
          {"Slow/Data", A::added},
          {"Slow/Data/a.txt", A::added},
          {"Slow/Data/a.txt", A::modified}},
         "Slow",
         FoundAs::folder,
         "folder Slow was added"},
        {"a file added to a mod that was there",
         {{"Alpha/Data/new.txt", A::added}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        {"a file renamed inside a mod",
         {{"Alpha/Data/a.txt", A::renamedFrom}, {"Alpha/Data/b.txt", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        {"a file removed from a mod",
         {{"Alpha/Data/a.txt", A::removed}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        // The game opens a mod's file by its path: new bytes are served without a reload.
        {"a file of a mod written again",
         {{"Alpha/Data/a.txt", A::modified}},
         "Alpha",
         FoundAs::folder,
         std::nullopt},
        {"a folder's own times", {{"Alpha", A::modified}}, "Alpha", FoundAs::folder, std::nullopt},
        {"a mod folder deleted",
         {{"Beta/Data/b.txt", A::removed}, {"Beta/Data", A::removed}, {"Beta", A::removed}},
         "Beta",
         FoundAs::nothing,
         "folder Beta was removed"},
        {"a folder renamed away",
         {{"Beta", A::renamedFrom}},
         "Beta",
         FoundAs::nothing,
         "folder Beta was removed"},
        {"a case-only rename keeps the old spelling's folder",
         {{"Alpha", A::renamedFrom}, {"ALPHA", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         std::nullopt},
        {"... and reports the new spelling",
         {{"Alpha", A::renamedFrom}, {"ALPHA", A::renamedTo}},
         "ALPHA",
         FoundAs::folder,
         "folder ALPHA was added"},
        {"a folder replaced in one spell",
         {{"Alpha", A::removed}, {"Alpha", A::added}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was added"},
        {"an archive dropped in",
         {{"Maps.zip", A::added}, {"Maps.zip", A::modified}},
         "Maps.zip",
         FoundAs::archive,
         "wait"},
        {"an archive written again", {{"Maps.7z", A::modified}}, "Maps.7z", FoundAs::archive, "wait"},
        {"an archive unpacked and deleted",
         {{"Maps.zip", A::removed}},
         "Maps.zip",
         FoundAs::nothing,
         std::nullopt},
        {"a file that is no archive", {{"notes.txt", A::added}}, "notes.txt", FoundAs::other, std::nullopt},
        {"a file moved out of the tree",
         {{"Alpha/Data/a.txt", A::renamedFrom}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        {"a file moved in from outside",
         {{"Alpha/Data/a.txt", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        {"a file moved from one mod to another, as the one",
         {{"Alpha/Data/a.txt", A::renamedFrom}, {"Beta/Data/a.txt", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         "folder Alpha was changed"},
        {"... and as the other",
         {{"Alpha/Data/a.txt", A::renamedFrom}, {"Beta/Data/a.txt", A::renamedTo}},
         "Beta",
         FoundAs::folder,
         "folder Beta was changed"},
        // The import's own moves: the reload that makes them lists the mod folder afterwards.
        {"an imported mod moved into place",
         {{"quendakit.unpacking/Maps", A::renamedFrom}, {"Maps", A::renamedTo}},
         "Maps",
         FoundAs::folder,
         std::nullopt},
        {"an update's file moved over a mod's",
         {{"quendakit.unpacking/Alpha/Data/a.txt", A::renamedFrom}, {"Alpha/Data/a.txt", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         std::nullopt},
        {"a replaced file set aside",
         {{"Alpha/Data/a.txt", A::renamedFrom}, {"quendakit.unpacking/aside/replaced-0", A::renamedTo}},
         "Alpha",
         FoundAs::folder,
         std::nullopt},
        {"a folder gone again before the spell ended",
         {{"Temp", A::added}, {"Temp/x", A::added}},
         "Temp",
         FoundAs::nothing,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty optional equals only another empty one, so a row expecting nothing fails on any
        // text, "wait" included.
        EXPECT_EQ(verdict(c.notices, c.top, c.found), c.expected);
    }
}

// The same path can count or not depending on the action: Alpha added counts, Alpha modified does
// not. A modified file inside Alpha counts here, though the table above reports no change for it
// once the spell is over.
TEST(WatchEvents, OwnFilesAndFolderTimesNeitherCountNorHoldTheSpellOpen) {
    struct Case {
        const char* path;
        NoticeAction action;
        // Expected both as the return value of noteNotice and as whether the spell gained a name.
        bool counts;
    };
    const Case cases[] = {
        {"quendakit.log.txt", A::modified, false},
        {"settings.json", A::added, false},
        {"quendakit.unpacking/Maps/Data/a.txt", A::added, false},
        {"Alpha", A::modified, false},
        {"Alpha", A::added, true},
        {"Alpha/Data/a.txt", A::modified, true},  // a copy still writing holds the spell open
        {"Maps.zip", A::modified, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh spell for each row, or a name left by an earlier row would spoil the check for
        // emptiness.
        SpellActivity spell;
        EXPECT_EQ(noteNotice(spell, native(c.path), c.action, Clock::now()), c.counts);
        EXPECT_EQ(spell.names.empty(), !c.counts);
    }
}

// The time kept for a name moves forward with its notices: Slow is noted at 0 s and again at 2 s,
// and must end up at 2 s.
TEST(WatchEvents, ANameIsSeenAtItsLastNotice) {
    SpellActivity spell;
    const Clock::time_point first = Clock::now();
    // Made by adding to the first reading, so the two times differ for certain and the test does
    // not sleep.
    const Clock::time_point later = first + std::chrono::seconds(2);
    noteNotice(spell, native("Slow/Data/a.txt"), A::added, first);
    // Another file, but the same first part of the path, so it updates the entry for Slow instead
    // of making a second one.
    noteNotice(spell, native("Slow/Data/b.txt"), A::added, later);
    noteNotice(spell, native("Alpha"), A::modified,
               later + std::chrono::seconds(1));  // not a notice that counts
    // Stops the test here if the count is off, as the next line would otherwise read through
    // begin() of an empty container. Had the notice for Alpha counted, there would be two names.
    ASSERT_EQ(spell.names.size(), 1u);
    EXPECT_EQ(spell.names.begin()->second.last, later);
}

}  // namespace
}  // namespace qk

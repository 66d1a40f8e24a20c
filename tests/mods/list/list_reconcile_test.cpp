/*
 * Checks how a saved mod list is brought in line with the mods root, without touching a disk. Each
 * row fills a RootListing with made-up names and answers the reconciler's questions from tables,
 * then compares the new list, the changed flag, the renames, the events and the exact set of names
 * asked about. A second, smaller table checks how the listing sorts a single name, which the first
 * test takes for granted. The printers ahead of the tests make a failed comparison readable.
 */
#include "mods/list/list_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/narrow_text.h"

namespace qk {

// GoogleTest finds these printers through the namespace of the argument's type, so they have to
// stand in qk itself; inside the unnamed namespace below they would not be found and failures
// would show raw bytes.
void PrintTo(const ModEntry& mod, std::ostream* out) {
    *out << "{\"" << mod.name << "\", " << (mod.enabled ? "on" : "off") << "}";
}

void PrintTo(ListedAs listed, std::ostream* out) {
    // Indexed by the enumerator's value: the names have to follow the order of ListedAs, and a new
    // enumerator needs a name here or the read runs past the array.
    static const char* const kListed[] = {"mod", "notAFolder", "ownName", "cyrillic", "unsupported"};
    *out << kListed[static_cast<int>(listed)];
}

void PrintTo(const ReconcileEvent& event, std::ostream* out) {
    // Same rule as kListed: one name per Kind, in the order of its values.
    static const char* const kKinds[] = {"notAFolderName", "ownName", "nonExistent",
                                         "couldNotCheck",  "renamed", "secondEntry"};
    *out << kKinds[static_cast<int>(event.kind)] << "(\"" << event.name << "\"";
    // The detail is the new spelling for a rename and the reason for a failed check, as in
    // renamed("MyMod", "MYMOD"); the other kinds print the name alone.
    if (!event.detail.empty()) *out << ", \"" << event.detail << "\"";
    *out << ")";
}

namespace {

namespace fs = std::filesystem;
using Kind = ReconcileEvent::Kind;

// A name in the mods root, written in UTF-8 whatever the narrow code page.
struct OnDisk {
    const char* name;
    // False stands for a file. Files are listed too, since a saved entry may name one.
    bool folder;
};

// Going through char8_t makes the path read the bytes as UTF-8. A plain char string would be read
// in the narrow code page on Windows, and the names beyond ASCII would turn into other ones.
fs::path diskName(const char* utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8)));
}

NameCheck found() {
    return {NameCheck::Result::found, {}};
}
NameCheck notFound() {
    return {NameCheck::Result::notFound, {}};
}
// The reason has to come back unchanged as the detail of the couldNotCheck event.
NameCheck cannotTell(const char* why) {
    return {NameCheck::Result::cannotTell, why};
}

// "Über" is 4 UTF-16 units on Windows and 5 UTF-8 bytes elsewhere: a plain ASCII name of as many characters
// is one the listing cannot rule out.
const std::string kAsLongAsUber(diskName("\xC3\x9C"
                                         "ber")
                                    .native()
                                    .size(),
                                'u');

// The saved list and the disk's names go in, the two tables after them answer the questions, and
// the last four members are what has to come out.
struct Row {
    const char* what;
    ModList saved;
    // In listing order, which counts: new folders are appended in the order they stand here, so
    // "Zeta" lands above "Alpha".
    std::vector<OnDisk> onDisk;
    // The names the file system is asked about, each exactly once, and its answers; no other name may be
    // asked.
    std::map<std::string, NameCheck> looked;
    // Pairs of names (saved, listed) the file system takes for one folder.
    std::set<std::pair<std::string, std::string>> sameFolders;
    ModList list;
    // Whether the list differs from the saved one. Events alone do not set it: the "Locked" row
    // reports couldNotCheck and still expects false, while appending a folder gives true with no
    // event.
    bool changed;
    std::vector<ModRename> renames;
    // Compared in order, which is the order of the saved entries they tell about.
    std::vector<ReconcileEvent> events;
};

// A saved name goes unasked when it cannot be a folder name, is one of the program's own, or is
// ruled out by the listing, as "Gone1" is beside C, A and B. Other names are asked about: notFound
// drops the entry, cannotTell keeps it with its place and switch, and found keeps it unless an
// upper entry already stands for the same folder. So with "MyMod" renamed to "MYMOD", the upper
// entry takes the new spelling and stays off, and the later "MYMOD" entry is dropped although it
// was found.
TEST(ListReconcileTest, TheSavedListFollowsTheModsRoot) {
    const Row rows[] = {
        {"nothing saved, nothing there", {}, {}, {}, {}, {}, false, {}, {}},
        {"stale names go and the rest keep their order and switches; the listing rules them out unasked",
         {{"A", true}, {"Gone1", true}, {"B", false}, {"Gone2", false}, {"C", true}},
         {{"C", true}, {"A", true}, {"B", true}},
         {{"A", found()}, {"B", found()}, {"C", found()}},
         {},
         {{"A", true}, {"B", false}, {"C", true}},
         true,
         {},
         {{Kind::nonExistent, "Gone1", ""}, {Kind::nonExistent, "Gone2", ""}}},
        {"a file keeps its saved entry, and is never appended",
         {{"file.txt", true}},
         {{"file.txt", false}, {"other.txt", false}},
         {{"file.txt", found()}},
         {},
         {{"file.txt", true}},
         false,
         {},
         {}},
        {"names that are no folder directly under the mods root go without a look-up",
         {{"..", true}, {"a/b", true}, {"C:", true}, {". .", true}, {"Go\tod", true}, {"Good", true}},
         {{"Good", true}},
         {{"Good", found()}},
         {},
         {{"Good", true}},
         true,
         {},
         {{Kind::notAFolderName, "..", ""},
          {Kind::notAFolderName, "a/b", ""},
          {Kind::notAFolderName, "C:", ""},
          {Kind::notAFolderName, ". .", ""},
          {Kind::notAFolderName, "Go\tod", ""}}},
        {"names only the file system can resolve are asked: short names, trailing dots and blanks, refused "
         "characters, names beyond ASCII",
         {{"KEPT~1", true},
          {"Kept.", false},
          {"Kept ", true},
          {"Ke?t", true},
          {"Gone~1", true},
          {"\xC3\x9C", true}},
         {{"Kept", true}},
         {{"KEPT~1", found()},
          {"Kept.", found()},
          {"Kept ", notFound()},
          {"Ke?t", notFound()},
          {"Gone~1", notFound()},
          {"\xC3\x9C", notFound()}},
         {},
         {{"KEPT~1", true}, {"Kept.", false}, {"Kept", true}},
         true,
         {},
         {{Kind::nonExistent, "Kept ", ""},
          {Kind::nonExistent, "Ke?t", ""},
          {Kind::nonExistent, "Gone~1", ""},
          {Kind::nonExistent, "\xC3\x9C", ""}}},
        {"a listed name beyond ASCII rules out only names of another length",
         {{kAsLongAsUber, true}, {"uu", true}, {"uuuuuuuuuu", true}},
         {{"\xC3\x9C"
           "ber.txt",
           false},
          {"\xC3\x9C"
           "ber",
           false}},
         {{kAsLongAsUber, notFound()}},
         {},
         {},
         true,
         {},
         {{Kind::nonExistent, kAsLongAsUber, ""},
          {Kind::nonExistent, "uu", ""},
          {Kind::nonExistent, "uuuuuuuuuu", ""}}},
        {"an entry the file system cannot tell about stays, with its switch and place",
         {{"Locked", false}, {"A", true}},
         {{"A", true}, {"Locked", true}},
         {{"Locked", cannotTell("Access is denied.")}, {"A", found()}},
         {},
         {{"Locked", false}, {"A", true}},
         false,
         {},
         {{Kind::couldNotCheck, "Locked", "Access is denied."}}},
        {"an entry the file system cannot tell about stays even where the listing found nothing like it",
         {{"Far~1", true}},
         {},
         {{"Far~1", cannotTell("The network path was not found.")}},
         {},
         {{"Far~1", true}},
         false,
         {},
         {{Kind::couldNotCheck, "Far~1", "The network path was not found."}}},
        {"new folders are appended switched on, in listing order, below the saved ones",
         {{"Old", false}},
         {{"Zeta", true}, {"Old", true}, {"readme.txt", false}, {"Alpha", true}},
         {{"Old", found()}},
         {},
         {{"Old", false}, {"Zeta", true}, {"Alpha", true}},
         true,
         {},
         {}},
        {"a folder renamed in letter case keeps its place and switch",
         {{"Top", true}, {"MyMod", false}, {"Bottom", true}},
         {{"Bottom", true}, {"MYMOD", true}, {"Top", true}},
         {{"Top", found()}, {"MyMod", found()}, {"Bottom", found()}},
         {{"MyMod", "MYMOD"}},
         {{"Top", true}, {"MYMOD", false}, {"Bottom", true}},
         true,
         {{"MyMod", "MYMOD"}},
         {{Kind::renamed, "MyMod", "MYMOD"}}},
        {"renamed where an earlier start appended the new spelling: the upper entry stays, the later goes",
         {{"MyMod", false}, {"Top", true}, {"MYMOD", true}, {"Bottom", true}},
         {{"Top", true}, {"MYMOD", true}, {"Bottom", true}},
         {{"MyMod", found()}, {"Top", found()}, {"MYMOD", found()}, {"Bottom", found()}},
         {{"MyMod", "MYMOD"}},
         {{"MYMOD", false}, {"Top", true}, {"Bottom", true}},
         true,
         {{"MyMod", "MYMOD"}},
         {{Kind::renamed, "MyMod", "MYMOD"}, {Kind::secondEntry, "MYMOD", ""}}},
        {"where the file system keeps letter case apart, the old spelling is gone and the folder is new",
         {{"Top", true}, {"MyMod", false}},
         {{"Top", true}, {"MYMOD", true}},
         {{"Top", found()}, {"MyMod", notFound()}},
         {},
         {{"Top", true}, {"MYMOD", true}},
         true,
         {},
         {{Kind::nonExistent, "MyMod", ""}}},
        {"two folders that differ only in case, each a folder of its own, stay two mods",
         {{"mod", false}, {"Mod", true}},
         {{"Mod", true}, {"mod", true}},
         {{"mod", found()}, {"Mod", found()}},
         {},
         {{"mod", false}, {"Mod", true}},
         false,
         {},
         {}},
        {"an entry in another case stays itself unless the file system takes it for the listed folder",
         {{"mod", true}},
         {{"MOD", true}},
         {{"mod", found()}},
         {},
         {{"mod", true}, {"MOD", true}},
         true,
         {},
         {}},
        {"an import's staging folder and QuendaKit's own files are never mods",
         {{"A", true}},
         {{"quendakit.unpacking", true},
          {"A", true},
          {"QuendaKit.Unpacking", true},
          {"settings.json", false},
          {"settings.json.tmp", true},
          {"quendakit.log.txt", false}},
         {{"A", found()}},
         {},
         {{"A", true}},
         false,
         {},
         {}},
        {"a saved own name goes, so a staging folder's files never reach the index",
         {{"quendakit.unpacking", true}, {"A", true}, {"Settings.json ", false}},
         {{"quendakit.unpacking", true}, {"A", true}, {"settings.json", false}},
         {{"A", found()}},
         {},
         {{"A", true}},
         true,
         {},
         {{Kind::ownName, "quendakit.unpacking", ""}, {Kind::ownName, "Settings.json ", ""}}},
        {"a Cyrillic folder name is never appended",
         {},
         {{"\xD0\x9C\xD0\xBE\xD0\xB4", true}, {"Mod", true}},
         {},
         {},
         {{"Mod", true}},
         true,
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RootListing listing;
        // What add() answers is left to the next test; here only the listing it builds matters.
        for (const OnDisk& entry : row.onDisk) (void)listing.add(diskName(entry.name), entry.folder);
        std::map<std::string, int> asked;
        RootQuestions questions;
        questions.exists = [&](const fs::path& name) {
            // The name has to arrive as it was saved, with trailing dots and blanks: "Kept" and
            // "Kept " are different keys.
            const std::string narrow = toNarrow(name).value();
            ++asked[narrow];
            const auto answer = row.looked.find(narrow);
            // A name the row does not plan for gets an ordinary answer instead of a failure here;
            // the comparison of `asked` below then reports it by name.
            return answer == row.looked.end() ? notFound() : answer->second;
        };
        questions.sameFolder = [&](const fs::path& saved, const fs::path& listed) {
            // The pair is ordered, saved name first, so a call with the arguments swapped gets
            // false. An empty set means no two spellings lead to one folder, which is how the rows
            // stand for a file system that keeps letter case apart.
            return row.sameFolders.contains({toNarrow(saved).value(), toNarrow(listed).value()});
        };

        const Reconciled got = reconcileModList(row.saved, listing, questions);
        EXPECT_EQ(got.list, row.list);
        EXPECT_EQ(got.changed, row.changed);
        EXPECT_EQ(got.renames, row.renames);
        EXPECT_EQ(got.events, row.events);
        std::map<std::string, int> expectedAsked;
        for (const auto& [name, answer] : row.looked) expectedAsked[name] = 1;
        // Comparing whole maps catches a planned name that was not asked, one asked twice (2
        // against 1), and one that should have gone without a look-up. In the "uu" row the listed
        // names beyond ASCII are 4 and 8 units long on Windows, so only the four-letter name may
        // show up here, not those of 2 and 10.
        EXPECT_EQ(asked, expectedAsked);
    }
}

// What each name found in the mods root is to the list; every name counts for telling stale saved names.
TEST(ListReconcileTest, OnlyFoldersThatCanBeModsAreListed) {
    struct Case {
        OnDisk entry;
        ListedAs expected;
    };
    // Own names are matched whatever their letter case and trailing dots or blanks, because
    // Windows drops those endings and would open the same folder. They stay own names even as a
    // folder, as "settings.json" shows, but sharing a beginning is not enough: "quendakit-extras"
    // is a mod.
    const Case cases[] = {
        {{"Mod", true}, ListedAs::mod},
        {{"Mod.zip", false}, ListedAs::notAFolder},
        {{"quendakit.unpacking", true}, ListedAs::ownName},
        {{"QUENDAKIT.UNPACKING. ", true}, ListedAs::ownName},
        {{"settings.json", true}, ListedAs::ownName},
        {{"quendakit-extras", true}, ListedAs::mod},
        {{"\xD0\x9C\xD0\xBE\xD0\xB4", true}, ListedAs::cyrillic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        // A new listing for each case, since the sizes checked below would otherwise add up.
        RootListing listing;
        EXPECT_EQ(listing.add(diskName(c.entry.name), c.entry.folder), c.expected);
        // Only a name judged a mod may become a candidate for appending.
        EXPECT_EQ(listing.folders.size(), c.expected == ListedAs::mod ? 1u : 0u);
        // The name is recorded in exactly one of the two, also when it is refused as a mod: a
        // refused name left out would make a saved entry for it look stale without a look-up.
        EXPECT_EQ(listing.asciiNames.size() + listing.otherNameLengths.size(), 1u) << "every name counts";
    }
}

}  // namespace
}  // namespace qk

// The conflict counts the index builder makes beside the index: per mod the files a higher enabled mod also
// provides (lost) and a lower one also provides (won); and, worked out for one mod when asked, per other mod
// how many and a few of the keys.
#include "mods/index/mod_conflicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "mods/index/index_builder.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

using test::WorkDir;
using test::writeFile;

// One mod's conflicts as one line: "Name +wins -loses: >Other files [keys] <Other files [keys]", where '>'
// marks a mod it wins from and '<' one it loses to.
std::string describe(const ModConflictEntry& mod) {
    std::ostringstream out;
    out << mod.name << " +" << mod.wins << " -" << mod.loses << ":";
    for (const ConflictOpponent& other : mod.opponents) {
        out << " " << (other.wins ? '>' : '<') << other.name << " " << other.files << " [";
        // The listing order decides which keys the walk meets first: sorted, they compare.
        std::vector<std::string> keys = other.examples;
        std::sort(keys.begin(), keys.end());
        for (std::size_t n = 0; n < keys.size(); ++n) out << (n ? "," : "") << keys[n];
        out << "]";
    }
    return out.str();
}

TEST(ModConflictsTest, CountsWhatEachEnabledModWinsAndLoses) {
    struct Case {
        const char* what;
        std::vector<const char*> files;  // "Mod/path" under the mods root
        ModList mods;
        std::vector<std::string> expected;  // describe() of every mod with conflicts, by name
        bool capped = false;                // a mod's keys are shown as "*"
    };
    const Case cases[] = {
        {"no shared file: no conflicts", {"A/x.txt", "B/y.txt"}, {{"A", true}, {"B", true}}, {}},
        {"three mods, one file in all three, one in each pair",
         {"A/all.txt", "B/all.txt", "C/all.txt", "A/ab.txt", "B/AB.TXT", "B/d/bc.txt", "C/D/bc.txt",
          "A/ac.txt", "C/ac.txt"},
         {{"A", true}, {"B", true}, {"C", true}},
         {"A +3 -0: >B 2 [ab.txt,all.txt] >C 2 [ac.txt,all.txt]",
          "B +2 -2: <A 2 [ab.txt,all.txt] >C 2 [all.txt,d/bc.txt]",
          "C +0 -3: <A 2 [ac.txt,all.txt] <B 2 [all.txt,d/bc.txt]"}},
        {"the list order decides, not the folder names",
         {"A/f.txt", "B/f.txt"},
         {{"B", true}, {"A", true}},
         {"A +0 -1: <B 1 [f.txt]", "B +1 -0: >A 1 [f.txt]"}},
        {"a mod switched off shares nothing",
         {"A/f.txt", "B/f.txt", "C/f.txt"},
         {{"A", true}, {"B", false}, {"C", true}},
         {"A +1 -0: >C 1 [f.txt]", "C +0 -1: <A 1 [f.txt]"}},
        {"a mod whose folder is gone shares nothing",
         {"A/f.txt", "C/f.txt"},
         {{"A", true}, {"Gone", true}, {"C", true}},
         {"A +1 -0: >C 1 [f.txt]", "C +0 -1: <A 1 [f.txt]"}},
        {"only the first keys of a pair are kept, the count is whole",
         {"A/1.txt", "A/2.txt", "A/3.txt", "A/4.txt", "A/5.txt", "B/1.txt", "B/2.txt", "B/3.txt", "B/4.txt",
          "B/5.txt"},
         {{"A", true}, {"B", true}},
         {"A +5 -0: >B 5 [*]", "B +0 -5: <A 5 [*]"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        for (const char* file : c.files) writeFile(std::string(kModsRoot) + "/" + file, "x");
        CatalogBuild walked = catalogModFiles(c.mods, kModsRoot);
        ASSERT_TRUE(walked) << walked.error();
        const std::shared_ptr<const ModCatalog> catalog = std::move(*walked);
        IndexBuild build = buildFileIndex(c.mods, catalog);
        ASSERT_TRUE(build) << build.error();
        const ModConflicts* conflicts = (*build)->conflicts();
        ASSERT_NE(conflicts, nullptr);
        std::vector<std::string> seen;
        for (const ModConflictEntry& mod : conflicts->mods()) {
            // The details, worked out apart from the build, agree with its counts.
            const ModConflictEntry details = describeConflicts(c.mods, *catalog, mod.name);
            EXPECT_EQ(details.wins, mod.wins) << mod.name;
            EXPECT_EQ(details.loses, mod.loses) << mod.name;
            std::string line = describe(details);
            for (const ConflictOpponent& other : details.opponents)
                EXPECT_EQ(other.examples.size(), std::min<std::size_t>(other.files, kConflictExampleKeys));
            // Which of the five keys are kept depends on the listing order; how many does not.
            if (c.capped) line = line.substr(0, line.find('[') + 1) + "*]";
            seen.push_back(line);
        }
        EXPECT_EQ(seen, c.expected);
        for (const ModConflictEntry& mod : conflicts->mods()) {
            const std::optional<ConflictCount> found = conflicts->find(mod.name);
            ASSERT_TRUE(found) << mod.name;
            EXPECT_EQ(found->wins, mod.wins);
            EXPECT_EQ(found->loses, mod.loses);
        }
        EXPECT_FALSE(conflicts->find("nobody"));
        EXPECT_TRUE(describeConflicts(c.mods, *catalog, "nobody").opponents.empty());
    }
}

TEST(ModConflictsTest, ManyModsSharingOneFileKeepWholeCountsAndWholeDetails) {
    // 800 mods with one file in common are 319,600 pairs: counted per mod, and listed for one mod at a time.
    WorkDir dir;
    ModList mods;
    for (int m = 0; m < 800; ++m) {
        // Appended, not "M" + ...: GCC 12 at -O3 wrongly warns that the insert at the front overlaps.
        const std::string name = std::string("M").append(std::to_string(m));
        mods.push_back({name, true});
        writeFile(std::string(kModsRoot) + "/" + name + "/f.txt", "x");
    }
    CatalogBuild walked = catalogModFiles(mods, kModsRoot);
    ASSERT_TRUE(walked) << walked.error();
    const std::shared_ptr<const ModCatalog> catalog = std::move(*walked);
    IndexBuild build = buildFileIndex(mods, catalog);
    ASSERT_TRUE(build) << build.error();
    const ModConflicts& conflicts = *(*build)->conflicts();
    ASSERT_EQ(conflicts.mods().size(), 800u);
    for (const ModEntry& mod : mods) {
        const std::optional<ConflictCount> entry = conflicts.find(mod.name);
        ASSERT_TRUE(entry) << mod.name;
        EXPECT_EQ(entry->wins, mod.name == "M799" ? 0u : 1u) << mod.name;
        EXPECT_EQ(entry->loses, mod.name == "M0" ? 0u : 1u) << mod.name;
    }
    const ModConflictEntry middle = describeConflicts(mods, *catalog, "M400");
    ASSERT_EQ(middle.opponents.size(), 799u);
    EXPECT_EQ(middle.opponents.front().name, "M0");
    EXPECT_FALSE(middle.opponents.front().wins);
    EXPECT_EQ(middle.opponents.back().name, "M799");
    EXPECT_TRUE(middle.opponents.back().wins);
    // The counts cost a few bytes per mod, not one entry per pair.
    EXPECT_LT(conflicts.memoryBytes(), std::size_t{800} * 16);
}

TEST(ModConflictsTest, ABuildWithoutCountingGivesTheSameIndexAndNoCounts) {
    WorkDir dir;
    writeFile(std::string(kModsRoot) + "/A/f.txt", "a");
    writeFile(std::string(kModsRoot) + "/B/f.txt", "b");
    const ModList mods{{"A", true}, {"B", true}};
    IndexBuild counted = buildFileIndex(mods, kModsRoot);
    IndexBuild plain = buildFileIndex(mods, kModsRoot, false);
    ASSERT_TRUE(counted && plain);
    EXPECT_EQ((*plain)->conflicts(), nullptr);
    EXPECT_EQ((*counted)->size(), (*plain)->size());
    const std::string key = "f.txt";
    const IndexRecord* a = (*counted)->find(key, hashKey(key));
    const IndexRecord* b = (*plain)->find(key, hashKey(key));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->path(), b->path());
}

}  // namespace
}  // namespace qk

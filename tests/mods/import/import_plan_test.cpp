// The import plan decides from an archive's directory alone; every rule is a row here, with no disk.
#include "mods/import/import_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qk {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The 64-bit type matters in the products: 9 * kGiB is 9,663,676,416, which would overflow a
// 32-bit int.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The small default size keeps rows that test names or kinds far from the size cap and the packing
// ratio. Fields not set here keep ArchiveEntry's own defaults.
ArchiveEntry file(std::string name, std::uint64_t size = 10) {
    ArchiveEntry entry;
    entry.name = std::move(name);
    entry.size = size;
    return entry;
}

// Built through file(), so even a directory or a link claims 10 bytes here.
ArchiveEntry ofKind(std::string name, ArchiveEntryKind kind) {
    ArchiveEntry entry = file(std::move(name));
    entry.kind = kind;
    return entry;
}

// An entry compressed with a method its reader cannot decode.
ArchiveEntry packedWith(std::string name, std::string method) {
    ArchiveEntry entry = file(std::move(name));
    // The method's name comes back in the refusal: "PPMd" given here is expected as "Data/x.dds is
    // compressed with PPMd".
    entry.unreadableMethod = std::move(method);
    return entry;
}

// One row: the directory handed to planImport and either the paths it must plan or the refusal it
// must give.
struct PlanCase {
    const char* what;
    std::vector<ArchiveEntry> entries;
    // The packed size, against which the entries' sizes are weighed: 5 GiB from 1 MiB is 5120 to 1
    // and refused, 2 GiB from 4 MiB is 512 to 1 and accepted. The 17 GiB row is packed 1 to 1, so
    // only the cap can refuse it.
    std::uint64_t archiveSize;
    // Compared as a whole, so order counts too.
    std::vector<std::string> written;  // relative paths, when the plan holds
    // Empty means that the archive must be accepted.
    std::optional<RefusalKind> refusal;
    // Left empty, it is found in whatever text there is, so the row without a Data folder checks
    // the kind alone.
    std::string reason{};  // in the refusal's detail, or its first entry's reason
};

std::vector<PlanCase> cases() {
    ArchiveEntry secret = file("Data/secret.txt");
    secret.encrypted = true;
    // Windows forbids '?' in file names as well, but the row wants the missing narrow form given
    // as the reason.
    ArchiveEntry inexact = file("Data/?.txt");
    inexact.nameIsExact = false;
    return {
        {"top-level Data, the rest passed over",
         {ofKind("Data/", ArchiveEntryKind::directory), file("Data/a.dds"), file("readme.txt")},
         100,
         {"Data/", "Data/a.dds"},
         {}},
        {"nested Data: its folder and what lies beside it",
         {file("Pack/Data/x.nif"), file("Pack/readme.txt"), file("other/y.txt")},
         100,
         {"Data/x.nif", "readme.txt"},
         {}},
        {"backslashes split folders", {file("Data\\sub\\b.dds")}, 100, {"Data/sub/b.dds"}, {}},
        {"no Data folder", {file("textures/a.dds")}, 100, {}, RefusalKind::noDataFolder},
        {"a link",
         {file("Data/a.dds"), ofKind("Data/l", ArchiveEntryKind::link)},
         100,
         {},
         RefusalKind::badEntries,
         "it is a link"},
        {"a device",
         {ofKind("Data/fifo", ArchiveEntryKind::other)},
         100,
         {},
         RefusalKind::badEntries,
         "a device or a pipe"},
        {"an encrypted entry", {secret}, 100, {}, RefusalKind::badEntries, "encrypted"},
        {"a Windows device name",
         {file("Data/aux.dds")},
         100,
         {},
         RefusalKind::badEntries,
         "Windows device name"},
        {"a name with no narrow form", {inexact}, 100, {}, RefusalKind::badEntries, "no form"},
        {"more than the cap",
         {file("Data/a", 9 * kGiB), file("Data/b", 8 * kGiB)},
         17 * kGiB,
         {},
         RefusalKind::tooLarge,
         "16"},
        // The packing ratio, in every format alike.
        {"5 GiB of zeros packed into 1 MiB",
         {file("Data/zeros.bin", 5 * kGiB)},
         kMiB,
         {},
         RefusalKind::bomb,
         "5.0 GiB from 1.0 MiB"},
        {"2 GiB packed 500 to 1", {file("Data/big.bin", 2 * kGiB)}, 4 * kMiB, {"Data/big.bin"}, {}},
        {"a high ratio below the floor", {file("Data/blank.dds", 900 * kMiB)}, 1024, {"Data/blank.dds"}, {}},
        // A compression method the reader cannot decode, named before anything is written.
        {"an entry in a method the reader cannot decode",
         {file("Data/a.dds"), packedWith("Data/x.dds", "PPMd"), packedWith("Data/y.dds", "Deflate64")},
         100,
         {},
         RefusalKind::unsupportedMethod,
         "Data/x.dds is compressed with PPMd"},
        {"such an entry outside what is unpacked",
         {file("Pack/Data/a.dds"), packedWith("other/x.bin", "PPMd")},
         100,
         {"Data/a.dds"},
         {}},
        // Repacking would not mend a link: it is what the player is told.
        {"such an entry beside a link",
         {packedWith("Data/x.dds", "PPMd"), ofKind("Data/l", ArchiveEntryKind::link)},
         100,
         {},
         RefusalKind::badEntries,
         "it is a link"},
    };
}

TEST(ImportPlanTest, DecidesFromTheDirectoryAlone) {
    for (const PlanCase& row : cases()) {
        SCOPED_TRACE(row.what);
        auto plan = planImport(row.entries, row.archiveSize);
        if (row.refusal) {
            // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT
            // lets them go on.
            ASSERT_FALSE(plan.has_value());
            const ImportRefusal& refusal = plan.error();
            EXPECT_EQ(refusal.kind, *row.refusal);
            // Refusals that list entries are judged by the first one listed. In the row with a
            // PPMd entry before a link, the link's reason must therefore come first although the
            // link is second in the archive.
            const std::string said = refusal.entries.empty() ? refusal.detail : refusal.entries.front().why;
            EXPECT_NE(said.find(row.reason), std::string::npos) << said;
            // A refused plan holds no value to compare.
            continue;
        }
        // The message is evaluated only on failure, so error() is not called on a plan that holds.
        ASSERT_TRUE(plan.has_value()) << plan.error().detail;
        std::vector<std::string> written;
        for (const PlannedEntry& entry : plan.value().entries)
            written.push_back(entry.relative.generic_string());
        EXPECT_EQ(written, row.written);
    }
}

// Unlike a link, which refuses the whole archive, a climbing name costs only its own entry.
TEST(ImportPlanTest, EntriesThatWouldLeaveTheModFolderAreSkippedAndNamed) {
    // Data goes down one folder and the two dot-dots climb two, which ends one level above the mod
    // folder.
    auto plan = planImport(std::vector{file("Data/../../evil.txt"), file("Data/ok.txt")}, 100);
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan.value().skipped.size(), 1u);
    // The name is reported as the archive spells it, not in a resolved form.
    EXPECT_EQ(plan.value().skipped[0].name, "Data/../../evil.txt");
    ASSERT_EQ(plan.value().entries.size(), 1u);
    EXPECT_EQ(plan.value().entries[0].relative.generic_string(), "Data/ok.txt");
}

}  // namespace
}  // namespace qk

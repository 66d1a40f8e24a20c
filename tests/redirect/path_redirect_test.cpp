#include "redirect/path_redirect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "mod_folder_fixture.h"
#include "platform/narrow_text.h"
#include "tests/support/log_capture.h"

// Counts the allocations a thread makes while it has counting switched on. GCC cannot see that these
// replace the global pair and takes malloc/free here for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (tCounting) ++tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace qk {
namespace {

using test::LogCapture;

class PathRedirect : public test::ModFolderFixture {
protected:
    /// The narrow path handed on for `path`, or "<same>" when the game's own pointer went through.
    std::string passedOn(const char* path, std::string_view function = "Stat") {
        RedirectBuffers buffers;
        const char* out = redirectGamePath(path, buffers, function);
        if (out == path) return "<same>";
        EXPECT_EQ(out, buffers.path);
        return out;
    }
    std::string narrow(const std::filesystem::path& p) { return toNarrowLossy(p); }
};

TEST_F(PathRedirect, TopEnabledModAnswersWhateverTheSpellingOfThePath) {
    const auto a = writeModFile("ModA/Data/textures/tank.dds", "A");
    const auto b = writeModFile("ModB/Data/textures/tank.dds", "B");
    const auto bOnly = writeModFile("ModB/Data/sound/shot.bank", "B");
    startMods();
    ASSERT_EQ(ModManager::instance()->mods().size(), 2u);
    const std::string top = ModManager::instance()->mods()[0].name == "ModA" ? narrow(a) : narrow(b);

    struct Case {
        const char* path;
        std::string expected;
    };
    const Case cases[] = {
        {R"(C:\Games\Blitz\Data\textures\tank.dds)", top},
        {"Data/TEXTURES/Tank.DDS", top},
        {R"(..\res\packs\textures/tank.dds)", top},
        {"packs/sound/shot.bank", narrow(bOnly)},
        {"Data/textures/other.dds", "<same>"},
        {"C:/game/data/textures/tank.dds", "<same>"},
        {"textures/tank.dds", "<same>"},
        {"", "<same>"},
    };
    for (const Case& c : cases) EXPECT_EQ(passedOn(c.path), c.expected) << c.path;
    EXPECT_EQ(passedOn(nullptr), "<same>");

    // Switched off, a mod answers nothing; the next one down takes over.
    ModList& mods = ModManager::instance()->mods();
    const std::string second = mods[1].name == "ModA" ? narrow(a) : narrow(b);
    mods[0].enabled = false;
    ModManager::instance()->applyChanges();
    test::settleEdits();
    EXPECT_EQ(passedOn("Data/textures/tank.dds"), second);
    mods[1].enabled = false;
    ModManager::instance()->applyChanges();
    test::settleEdits();
    EXPECT_EQ(passedOn("Data/textures/tank.dds"), "<same>");
}

TEST_F(PathRedirect, NoModManagerPassesEverythingThrough) {
    writeModFile("ModA/Data/a.txt", "A");
    EXPECT_EQ(passedOn("Data/a.txt"), "<same>");
}

// The replacement path may be 510 bytes; one more and the game keeps its own file, with a log line
// for every such call.
TEST_F(PathRedirect, ReplacementPathOf510BytesIsHandedOnAnd511IsNot) {
    const std::size_t prefix = narrow(std::filesystem::absolute("quendakit/ModA/Data/")).size();
    ASSERT_LT(prefix + 2 * 8, kMaxRedirectedPathBytes) << "temporary folder too deep for this test";
    // Components of at most 200 bytes, so no file system refuses them.
    auto relativeOf = [&](std::size_t total) {
        std::string rel;
        std::size_t left = total - prefix;
        while (left > 201) {
            rel += std::string(200, 'd') + "/";
            left -= 201;
        }
        return rel + std::string(left, 'f');
    };
    const std::string fits = relativeOf(510);
    std::string tooLong = relativeOf(511);
    tooLong[0] = 'e';  // not replace(0, 1, "e"), which GCC 12 at -O3 wrongly warns may overlap itself
    writeModFile("ModA/Data/" + fits, "fits");
    writeModFile("ModA/Data/" + tooLong, "too long");
    startMods();

    EXPECT_EQ(passedOn(("Data/" + fits).c_str()).size(), 510u);
    LogCapture log;
    EXPECT_EQ(passedOn(("Data/" + tooLong).c_str(), "Stat"), "<same>");
    EXPECT_EQ(passedOn(("Data/" + tooLong).c_str(), "CompressedCreate"), "<same>");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[error] Path too long in Stat! (511/511)", 0), 0u);
    EXPECT_EQ(lines[1].rfind("[error] Path too long in CompressedCreate! (511/511)", 0), 0u);
}

TEST_F(PathRedirect, AllocatesNothingOnTheWayThroughNorWhenRedirecting) {
    writeModFile("ModA/Data/a.txt", "A");
    startMods();
    const char* paths[] = {"C:/Games/Blitz/Data/a.txt", "C:/Games/Blitz/Data/missing.txt", "C:/x/y.txt",
                           nullptr};
    RedirectBuffers buffers;
    for (const char* path : paths)
        (void)redirectGamePath(path, buffers, "Stat");  // the thread's first lookup
    tCounting = true;
    for (int round = 0; round < 100; ++round) {
        for (const char* path : paths) (void)redirectGamePath(path, buffers, "Stat");
    }
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);
}

#ifdef _WIN32
// A game folder whose name no ANSI code page holds whole: the game gets the mod's file by a short path,
// without an allocation. A file without one (a name beyond ASCII, gone since the index was built, as on a
// volume that keeps no short names) is logged once, whatever the spelling and the function, and the game
// keeps its own.
TEST_F(PathRedirect, FolderOutsideTheCodePageIsNamedByItsShortPathOrLoggedOncePerFile) {
    const std::filesystem::path folder(L"\u0418\u0433\u0440\u044B \u6E38\u620F");
    if (toNarrow(folder)) GTEST_SKIP() << "the code page holds the folder's name";
    const std::filesystem::path accented(L"\u00E9");
    const auto narrowAccented = toNarrow(accented);
    if (!narrowAccented) GTEST_SKIP() << "the code page lacks \u00E9";
    enterGameFolder(folder);
    const auto a = writeModFile("ModA/Data/a.txt", "A");
    const auto e = writeModFileAt(L"ModA/Data/\u00E9.txt", "E");
    writeModFileAt(L"ModA/Data/gone\u00E9.txt", "gone");
    writeModFileAt(L"ModA/Data/gone too\u00E9.txt", "gone");
    startMods();

    auto expectShortPathOf = [](const std::string& shortPath, const std::filesystem::path& file) {
        EXPECT_TRUE(std::all_of(shortPath.begin(), shortPath.end(), [](char c) { return c > 0 && c < 0x7F; }))
            << shortPath;
        EXPECT_NE(shortPath.find('~'), std::string::npos) << shortPath;
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(shortPath), file)) << shortPath;
    };
    expectShortPathOf(passedOn("C:/Games/Data/a.txt"), a);
    expectShortPathOf(passedOn(("Data/" + *narrowAccented + ".txt").c_str()), e);
    RedirectBuffers buffers;
    tCounting = true;
    for (int round = 0; round < 100; ++round) (void)redirectGamePath("C:/Games/Data/a.txt", buffers, "Stat");
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);

    ASSERT_TRUE(std::filesystem::remove(L"quendakit/ModA/Data/gone\u00E9.txt"));
    ASSERT_TRUE(std::filesystem::remove(L"quendakit/ModA/Data/gone too\u00E9.txt"));
    LogCapture log;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(passedOn(("Data/gone" + *narrowAccented + ".txt").c_str(), "Stat"), "<same>");
        EXPECT_EQ(passedOn(("C:/Games/DATA/GONE" + *narrowAccented + ".TXT").c_str(), "CompressedCreate"),
                  "<same>");
        EXPECT_EQ(passedOn(("packs/gone too" + *narrowAccented + ".txt").c_str(), "Stat"), "<same>");
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[error] Mod file for Data/gone" + *narrowAccented +
                                 ".txt cannot be named in the game's code page",
                             0),
              0u);
    EXPECT_EQ(lines[1].rfind("[error] Mod file for Data/gone too" + *narrowAccented +
                                 ".txt cannot be named in the game's code page",
                             0),
              0u);
}
#endif

// The narrow form the index makes when it is built stands in for the conversion each call made before: the
// game must get the very same name and bytes for every kind of path, also after the process switched its
// file APIs to another code page than the one the index was built in.
TEST(NameFoundFile, GivesTheBytesTheConversionGives) {
    using PathString = std::filesystem::path::string_type;
    auto native = [](const char8_t* utf8) { return std::filesystem::path(utf8).native(); };
    const PathString folder = native(u8"C:/Games/Blitz/quendakit/ModA/Data/");
    auto ofLength = [&](std::size_t characters) {
        return folder + PathString(characters - folder.size() - 4, PathChar('f')) + native(u8".dds");
    };
    struct Case {
        const char* what;
        PathString path;
    };
    std::vector<Case> cases = {
        {"ASCII", native(u8"C:/Games/Blitz/quendakit/ModA/Data/textures/tank.dds")},
        {"ASCII, 510 bytes", ofLength(510)},
        {"ASCII, 511 bytes", ofLength(511)},
        {"Latin letter most code pages hold", native(u8"C:/Games/Blitz/quendakit/Mod\u00E9/Data/a.dds")},
        {"Cyrillic folder", native(u8"C:/\u0418\u0433\u0440\u044B/Blitz/quendakit/ModA/Data/a.dds")},
        {"CJK folder", native(u8"C:/\u6E38\u620F/quendakit/ModA/Data/a.dds")},
        {"beyond the BMP", native(u8"C:/Games/Blitz/quendakit/Mod\U0001F600/Data/a.dds")},
        {"Latin letter, 510 characters", ofLength(510).replace(folder.size(), 1, native(u8"\u00E9"))},
    };
#ifdef _WIN32
    cases.push_back({"lone surrogate", folder + PathString(1, wchar_t(0xD800)) + L".dds"});
#endif

    // Every index is built before the code page switches.
    std::vector<std::unique_ptr<PublishedIndex>> indexes;
    for (const Case& c : cases) {
        FileIndexBuilder builder;
        builder.addIfAbsent("data/a.dds", c.path);
        indexes.push_back(std::make_unique<PublishedIndex>());
        indexes.back()->publish(builder.finish());
    }
    auto compare = [&](const char* codePages) {
        for (std::size_t n = 0; n < cases.size(); ++n) {
            const Case& c = cases[n];
            SCOPED_TRACE(std::string(c.what) + ", " + codePages);
            const IndexLookup found = indexes[n]->lookup("data/a.dds");
            ASSERT_TRUE(found);

            static ShortFolderCache foldersA, foldersB;
            char ready[kMaxRedirectedPathBytes + 1];
            char converted[kMaxRedirectedPathBytes + 1];
            std::fill(std::begin(ready), std::end(ready), '\x55');
            std::fill(std::begin(converted), std::end(converted), '\x55');
            const NamedGamePath a = nameFoundFileForGame(found, ready, foldersA);
            const NamedGamePath b = nameForGame(c.path, converted, foldersB);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.length, b.length);
            if (b.name == GamePathName::fullPath || b.name == GamePathName::shortPath) {
                EXPECT_EQ(std::string(ready, a.length + 1), std::string(converted, b.length + 1));
            }
        }
    };
    compare("as built");
#ifdef _WIN32
    SetFileApisToOEM();
    compare("file APIs switched to OEM after the build");
    SetFileApisToANSI();
#endif
}

}  // namespace
}  // namespace qk

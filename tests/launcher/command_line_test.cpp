#include "launcher/command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h relies on its definitions.
#include <shellapi.h>
#endif

namespace qk {
namespace {

using Words = std::vector<std::wstring>;

TEST(LaunchArguments, OptionsThenGameThenPassThrough) {
    struct Case {
        Words arguments;
        std::wstring game;
        Words passed;
        bool quiet;
    };
    const Case cases[] = {
        {{}, L"", {}, false},
        {{L"C:\\Games\\Мой Blitz\\blitz.exe"}, L"C:\\Games\\Мой Blitz\\blitz.exe", {}, false},
        {{L"--quiet", L"game.EXE", L"--script", L"a b.txt"}, L"game.EXE", {L"--script", L"a b.txt"}, true},
        // Without an .exe first, the game is found beside the launcher and gets everything.
        {{L"--script", L"run.txt", L"x.exe"}, L"", {L"--script", L"run.txt", L"x.exe"}, false},
        // After the game, even the launcher's own option belongs to the game.
        {{L"blitz.exe", L"--quiet"}, L"blitz.exe", {L"--quiet"}, false},
        // "--" lets a game argument look like an option of the launcher.
        {{L"--quiet", L"--", L"--quiet"}, L"", {L"--quiet"}, true},
        {{L".exe"}, L"", {L".exe"}, false},
        // A shortcut dropped onto the launcher names the game too; its target is read later.
        {{L"C:\\Users\\Игрок\\Desktop\\World of Blitz.LNK", L"-x"},
         L"C:\\Users\\Игрок\\Desktop\\World of Blitz.LNK",
         {L"-x"},
         false},
        // A dropped folder is no game; it stays the first argument, and the launcher refuses it.
        {{L"D:\\Games\\Blitz"}, L"", {L"D:\\Games\\Blitz"}, false},
    };
    for (const auto& c : cases) {
        const LaunchRequest request = parseLaunchArguments(c.arguments);
        EXPECT_EQ(request.gamePath, c.game);
        EXPECT_EQ(request.gameArguments, c.passed);
        EXPECT_EQ(request.quiet, c.quiet);
    }
}

TEST(GameExecutable, TheOneBlitzExeOtherThanTheLauncher) {
    std::vector<std::wstring> ambiguous;
    EXPECT_EQ(pickGameExecutable({L"quendakit-launcher.exe", L"quendakit.dll", L"WoTBlitz.exe", L"blitz.log"},
                                 L"quendakit-launcher.exe", &ambiguous),
              L"WoTBlitz.exe");
    // A launcher renamed to look like the game does not pick itself.
    EXPECT_EQ(pickGameExecutable({L"blitz-launch.exe", L"blitz-sim.exe"}, L"BLITZ-LAUNCH.EXE"),
              L"blitz-sim.exe");

    EXPECT_EQ(pickGameExecutable({L"game.exe", L"blitz.txt", L"blitz.exe.bak"}, L"l.exe", &ambiguous),
              std::nullopt);
    EXPECT_TRUE(ambiguous.empty());

    EXPECT_EQ(pickGameExecutable({L"blitz.exe", L"Blitz-Editor.exe", L"other.exe"}, L"l.exe", &ambiguous),
              std::nullopt);
    EXPECT_EQ(ambiguous, (Words{L"blitz.exe", L"Blitz-Editor.exe"}));
}

// Explorer hands a dropped item over by its full path; a relative word is the game's own argument.
TEST(GamePaths, FullPathsAreDriveRootsOrNetworkPaths) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"C:\\Games", true}, {L"z:/games", true},      {L"\\\\server\\share", true},
        {L"C:Games", false},  {L"Games\\Blitz", false}, {L"--size", false},
        {L"\\Games", false},  {L"1:\\x", false},        {L"", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(isFullPath(cases[i].first), cases[i].second) << "row " << i;
    }
}

// A game at a drive's root must start in that root: "C:" alone would be the drive's current folder.
TEST(GamePaths, FolderOfAGameAtADriveRootKeepsTheRoot) {
    struct Case {
        std::wstring path, folder, name;
    };
    const Case cases[] = {
        {L"C:\\blitz.exe", L"C:\\", L"blitz.exe"},
        {L"Z:\\Мои игры\\World of Blitz\\blitz.exe", L"Z:\\Мои игры\\World of Blitz", L"blitz.exe"},
        {L"\\\\server\\share\\blitz.exe", L"\\\\server\\share", L"blitz.exe"},
        {L"blitz.exe", L"", L"blitz.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderOf(c.path), c.folder);
        EXPECT_EQ(fileNameOf(c.path), c.name);
        if (!c.folder.empty()) {
            EXPECT_EQ(joinPath(c.folder, c.name), c.path);
        }
    }
}

const Words kTrickyArguments = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"C:\\Program Files\\",
    L"C:\\dir\\",
    L"back\\\\\"quote",
    L"\\\\server\\share",
    L"\"",
    L"\\",
    L"Мои игры\\Блиц",
    L"end\\\\",
};

#ifdef _WIN32
// What the game itself will see: Windows' own reading of the built command line.
TEST(CommandLine, WindowsReadsBackEveryArgumentUnchanged) {
    const std::wstring program = L"Z:\\tmp\\Мои игры\\blitz sim.exe";
    const std::wstring line = buildCommandLine(program, kTrickyArguments);
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    Words readBack(words, words + count);
    LocalFree(words);
    Words expected = {program};
    expected.insert(expected.end(), kTrickyArguments.begin(), kTrickyArguments.end());
    EXPECT_EQ(readBack, expected);
}
#endif

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(quoteArgument(L"plain\\path"), L"plain\\path");
    EXPECT_EQ(quoteArgument(L""), L"\"\"");
    EXPECT_EQ(quoteArgument(L"C:\\Program Files\\"), L"\"C:\\Program Files\\\\\"");
    EXPECT_EQ(quoteArgument(L"a\\\"b"), L"\"a\\\\\\\"b\"");
    EXPECT_EQ(buildCommandLine(L"C:\\g.exe", {L"--script", L"a b"}), L"\"C:\\g.exe\" --script \"a b\"");
}

}  // namespace
}  // namespace qk

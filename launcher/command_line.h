#pragma once
// The launcher's own command line and the one it builds for the game. Pure text
// work on UTF-16 strings, so it is tested natively as well as under Wine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qk {

/// What the player asked the launcher to do.
struct LaunchRequest {
    /// The game executable (or a shortcut to it) as given, or empty: find it beside the launcher.
    std::wstring gamePath;
    /// Arguments handed to the game unchanged, in order.
    std::vector<std::wstring> gameArguments;
    /// Report failures on standard error instead of a message box.
    bool quiet = false;
};

/// Reads the launcher's arguments (without its own name). Launcher options come first
/// ("--quiet"; "--" ends them); then an argument naming an .exe or a shortcut (.lnk) is the
/// game and everything after it goes to the game. When the first argument is neither, the game
/// is looked up beside the launcher and every argument goes to the game.
[[nodiscard]] LaunchRequest parseLaunchArguments(const std::vector<std::wstring>& arguments);

/// Quotes one argument so that the Microsoft C runtime and CommandLineToArgvW read it
/// back unchanged: spaces, tabs, quotes and backslashes before quotes are escaped.
[[nodiscard]] std::wstring quoteArgument(std::wstring_view argument);

/// The full command line for the game: its quoted path, then its quoted arguments.
[[nodiscard]] std::wstring buildCommandLine(std::wstring_view program,
                                            const std::vector<std::wstring>& arguments);

/// True when the name ends in ".exe", any case.
[[nodiscard]] bool hasExeSuffix(std::wstring_view name);

/// True when the name ends in ".lnk", any case: a shortcut dropped onto the launcher.
[[nodiscard]] bool hasShortcutSuffix(std::wstring_view name);

/// True for a full path: a drive and its root ("C:\\...") or a network path ("\\\\server\\...").
/// What Explorer hands over for a dropped item always is one.
[[nodiscard]] bool isFullPath(std::wstring_view path);

/// True when the file name, with ASCII letters lower-cased, contains "blitz": the
/// same test the DLL makes before it starts.
[[nodiscard]] bool looksLikeGame(std::wstring_view fileName);

/// The folder part of a full path, keeping the backslash of a drive root ("C:\\"), since
/// "C:" alone names the drive's current folder, not its root.
[[nodiscard]] std::wstring folderOf(std::wstring_view path);

/// The file-name part of a path (after the last '\\' or '/').
[[nodiscard]] std::wstring fileNameOf(std::wstring_view path);

/// A folder and a name within it, with exactly one backslash between them.
[[nodiscard]] std::wstring joinPath(std::wstring_view folder, std::wstring_view name);

/// Picks the game among the file names of the launcher's folder: the one .exe whose
/// name looks like the game, other than the launcher itself. Empty when there is none;
/// every candidate in `ambiguous` when there is more than one.
[[nodiscard]] std::optional<std::wstring> pickGameExecutable(const std::vector<std::wstring>& fileNames,
                                                             std::wstring_view launcherName,
                                                             std::vector<std::wstring>* ambiguous = nullptr);

}  // namespace qk

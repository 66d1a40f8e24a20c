#pragma once
// Everything the launcher says to the player, in English and Russian. Pure text, so
// that both tables are checked natively; %1, %2... mark where paths and details go.
#include <initializer_list>
#include <string>
#include <string_view>

namespace qk {

enum class LauncherLanguage { kEnglish, kRussian };

/// The launcher's texts in one language.
struct LauncherTexts {
    std::wstring_view title;               ///< message box title
    std::wstring_view noGameBeside;        ///< %1 the launcher's folder
    std::wstring_view gameNotFound;        ///< %1 the game's path
    std::wstring_view gamesAmbiguous;      ///< %1 the candidates, each on a line of its own
    std::wstring_view shortcutUnreadable;  ///< %1 the shortcut, %2 Windows' reason
    std::wstring_view viaShortcut;         ///< appended when the path came from a shortcut; %1 the shortcut
    std::wstring_view notTheGame;          ///< %1 the given program
    std::wstring_view folderGiven;         ///< %1 the folder
    std::wstring_view dllMissing;          ///< %1 where quendakit.dll was looked for
    std::wstring_view game32Bit;           ///< %1 the game
    std::wstring_view gameNotX64;          ///< %1 the game
    std::wstring_view startFailed;         ///< %1 the game, %2 Windows' reason
    std::wstring_view reserveFailed;       ///< %1 Windows' reason
    std::wstring_view writeFailed;         ///< %1 Windows' reason
    std::wstring_view threadFailed;        ///< %1 Windows' reason
    std::wstring_view resumeFailed;        ///< %1 Windows' reason
    std::wstring_view loadTimedOut;
    std::wstring_view dllNotLoaded;  ///< %1 the DLL's path
    std::wstring_view windowsError;  ///< %1 the error number, %2 Windows' text for it
};

/// Russian for a user interface language whose primary language is Russian, English otherwise.
[[nodiscard]] LauncherLanguage launcherLanguageFor(unsigned short uiLanguageId);

[[nodiscard]] const LauncherTexts& launcherTexts(LauncherLanguage language);

/// The pattern with %1 to %9 replaced by the values in order; a marker without a value, and
/// any other '%', stay as they are. Values are not searched again for markers.
[[nodiscard]] std::wstring fillIn(std::wstring_view pattern, std::initializer_list<std::wstring_view> values);

}  // namespace qk

#include "launcher/launcher_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace qk {
namespace {

using Field = std::wstring_view LauncherTexts::*;

const std::vector<Field> kFields = {
    &LauncherTexts::title,          &LauncherTexts::noGameBeside,       &LauncherTexts::gameNotFound,
    &LauncherTexts::gamesAmbiguous, &LauncherTexts::shortcutUnreadable, &LauncherTexts::viaShortcut,
    &LauncherTexts::notTheGame,     &LauncherTexts::folderGiven,        &LauncherTexts::dllMissing,
    &LauncherTexts::game32Bit,      &LauncherTexts::gameNotX64,         &LauncherTexts::startFailed,
    &LauncherTexts::reserveFailed,  &LauncherTexts::writeFailed,        &LauncherTexts::threadFailed,
    &LauncherTexts::resumeFailed,   &LauncherTexts::loadTimedOut,       &LauncherTexts::dllNotLoaded,
    &LauncherTexts::windowsError,
};

std::multiset<wchar_t> markers(std::wstring_view text) {
    std::multiset<wchar_t> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == L'%') found.insert(text[i + 1]);
    }
    return found;
}

TEST(LauncherLanguage, RussianForEveryRussianUiLanguageEnglishOtherwise) {
    const std::pair<unsigned short, LauncherLanguage> cases[] = {
        {0x0419, LauncherLanguage::kRussian},  // ru-RU
        {0x0819, LauncherLanguage::kRussian},  // ru-MD: the primary language decides
        {0x0409, LauncherLanguage::kEnglish},  // en-US
        {0x0422, LauncherLanguage::kEnglish},  // uk-UA
        {0x0423, LauncherLanguage::kEnglish},  // be-BY
        {0x0000, LauncherLanguage::kEnglish},
    };
    for (const auto& [id, language] : cases) EXPECT_EQ(launcherLanguageFor(id), language) << std::hex << id;
}

// A text whose translation lost or gained a marker would drop a path or print "%2" to the player.
TEST(LauncherTexts, BothLanguagesSayEverythingWithTheSameMarkers) {
    const LauncherTexts& english = launcherTexts(LauncherLanguage::kEnglish);
    const LauncherTexts& russian = launcherTexts(LauncherLanguage::kRussian);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const Field field = kFields[i];
        EXPECT_FALSE((english.*field).empty()) << "text " << i;
        EXPECT_FALSE((russian.*field).empty()) << "text " << i;
        EXPECT_NE(english.*field, russian.*field) << "text " << i;
        EXPECT_EQ(markers(english.*field), markers(russian.*field)) << "text " << i;
    }
    // Where the game's name is the reason, the player is told the rule.
    for (const LauncherTexts* texts : {&english, &russian}) {
        EXPECT_NE(texts->noGameBeside.find(L"blitz"), std::wstring_view::npos);
        EXPECT_NE(texts->notTheGame.find(L"blitz"), std::wstring_view::npos);
    }
}

TEST(LauncherTexts, FillInPutsEachValueAtItsMarkerOnce) {
    struct Case {
        std::wstring_view pattern;
        std::vector<std::wstring_view> values;
        std::wstring text;
    };
    const Case cases[] = {
        {L"Bad EXE format for %1.", {L"C:\\blitz.exe"}, L"Bad EXE format for C:\\blitz.exe."},
        {L"%2 (Windows error %1)", {L"193", L"Bad"}, L"Bad (Windows error 193)"},
        {L"%1 and %1", {L"x"}, L"x and x"},
        // A value is not searched again: a path holding "%2" stays as it is.
        {L"%1 %2", {L"C:\\100%2\\", L"y"}, L"C:\\100%2\\ y"},
        // A marker without a value, a lone or trailing '%', and %0 are left alone.
        {L"%1 %2 %0 50% %", {L"a"}, L"a %2 %0 50% %"},
        {L"", {L"a"}, L""},
    };
    for (const auto& c : cases) {
        std::wstring text;
        switch (c.values.size()) {
            case 1:
                text = fillIn(c.pattern, {c.values[0]});
                break;
            default:
                text = fillIn(c.pattern, {c.values[0], c.values[1]});
                break;
        }
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace qk

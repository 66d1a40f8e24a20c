#include "overlay/ui/translations.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/config.h"
#include "tests/support/settings_saves.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

using test::readFile;
using test::WorkDir;
using test::writeFile;

/// A game folder with the settings file holding `settings`, its Config, and a fresh language holder.
class TranslationsTest : public ::testing::Test {
protected:
    void start(const char* settings) {
        std::filesystem::remove("quendakit/settings.json");
        if (settings != nullptr) writeFile("quendakit/settings.json", settings);
        Config::create();
        Translations::createHolder();
    }
    void TearDown() override {
        Translations::freeHolder();
        Config::destroy();
    }
    WorkDir dir;
};

TEST_F(TranslationsTest, TheHolderStartsFromTheStoredLanguageAndOnlyZeroIsRussian) {
    struct Case {
        const char* settings;
        const char* title;
    };
    const Case cases[] = {
        {R"({"language": 0})", "Настройте приоритет загрузки модов"},
        {R"({"language": 1})", "Configure mod load priority"},
        {R"({"language": 2})", "Configure mod load priority"},
        {R"({"language": -1})", "Configure mod load priority"},
        {R"({"mods": []})", "Configure mod load priority"},
        {nullptr, "Configure mod load priority"},
    };
    for (const Case& c : cases) {
        start(c.settings);
        EXPECT_EQ(Translations::text("MODS_LIST_TITLE"), c.title) << (c.settings ? c.settings : "no file");
        TearDown();
    }
}

TEST_F(TranslationsTest, EveryKeyHasBothTextsAndTheTwoLineTextsHoldALineFeed) {
    start(R"({"language": 0})");
    EXPECT_EQ(Translations::text("RELOAD_LIST"), "Перезагрузить список\nМожет вызвать зависание");
    EXPECT_EQ(Translations::text("OPEN_FOLDER"), "Открыть папку с модами");
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "Русский");
    EXPECT_EQ(Translations::text("MODS_LIST_TITLE_TOOLTIP"),
              "Потяните за мод, чтобы изменить его позицию в списке\nИзменения вступят в силу после загрузки "
              "игрой ресурсов");
    Translations::chooseLanguage(Translations::kEnglish);
    EXPECT_EQ(Translations::text("RELOAD_LIST"), "Reload list\nMay cause freeze");
    EXPECT_EQ(Translations::text("OPEN_FOLDER"), "Open mods folder");
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "English");
    EXPECT_EQ(Translations::text("MODS_LIST_TITLE_TOOLTIP"),
              "Drag a mod to change its position in the list\nChanges will take effect after the game loads "
              "resources");
    EXPECT_EQ(Translations::text("NO_SUCH_KEY"), "NO_SUCH_KEY");
}

TEST_F(TranslationsTest, TheListToolsTextsAreExactInBothLanguages) {
    struct Row {
        const char* key;
        const char* ru;
        const char* en;
    };
    const Row rows[] = {
        {"FILTER_HINT", "Найти мод (Ctrl+F)", "Find a mod (Ctrl+F)"},
        {"FILTER_COUNT", "Показано {shown} из {total}", "{shown} of {total} mods"},
        {"MOVE_TO_TOP", "Переместить в начало", "Move to top"},
        {"MOVE_TO_BOTTOM", "Переместить в конец", "Move to bottom"},
        {"OPEN_MOD_FOLDER", "Открыть папку этого мода", "Open this mod's folder"},
        {"DETAILS_FILES", "Файлов: {count}, всего {size}", "Files: {count}, {size} in all"},
        {"DETAILS_MISSING", "Папка мода не найдена при последнем обновлении",
         "Its folder was not found at the last reload"},
        {"DETAILS_CONFLICTS", "Общие файлы с другими модами: перекрывает {wins}, уступает {loses}",
         "Files shared with other mods: wins {wins}, loses {loses}"},
        {"DETAILS_NO_CONFLICTS", "Нет общих файлов с другими включёнными модами",
         "Shares no file with another enabled mod"},
        {"DETAILS_OFF", "Выключен: игра не получает его файлы",
         "Switched off: the game gets none of its files"},
        {"DETAILS_ORIGIN", "Распакован из {archive}, дата: {date}", "Unpacked from {archive} on {date}"},
        {"SIZE_BYTES", "{value} Б", "{value} B"},
        {"SIZE_KB", "{value} КБ", "{value} KB"},
        {"SIZE_MB", "{value} МБ", "{value} MB"},
        {"SIZE_GB", "{value} ГБ", "{value} GB"},
    };
    start(R"({"language": 0})");
    for (const Row& row : rows) EXPECT_EQ(Translations::text(row.key), row.ru) << row.key;
    Translations::chooseLanguage(Translations::kEnglish);
    for (const Row& row : rows) EXPECT_EQ(Translations::text(row.key), row.en) << row.key;
}

TEST_F(TranslationsTest, ChoosingALanguageSwitchesLookupsAndWritesTheSettingsAtOnce) {
    start(R"({"language": 7, "mods": []})");
    EXPECT_EQ(Translations::currentLanguage(), 7) << "the stored id, read from the document";
    Translations::chooseLanguage(Translations::kRussian);
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "Русский");
    test::settleSaves();
    EXPECT_EQ(nlohmann::json::parse(readFile("quendakit/settings.json"))["language"], 0);
    EXPECT_EQ(Translations::currentLanguage(), 0);

    // A second creation keeps the holder as the player left it.
    Translations::createHolder();
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "Русский");
}

TEST_F(TranslationsTest, WithoutSettingsTheWindowIsEnglishAndChoosingStillSwitches) {
    Translations::createHolder();
    EXPECT_EQ(Translations::currentLanguage(), Translations::kEnglish);
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "English");
    Translations::chooseLanguage(Translations::kRussian);
    EXPECT_EQ(Translations::text("SELECTED_LANG"), "Русский");
}

}  // namespace
}  // namespace qk

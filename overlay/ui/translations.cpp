/*
 * Keeps the window's texts in a JSON table, one row per key with a Russian and an English string,
 * and looks them up in the language now in use. That language sits in a small heap holder, filled
 * once from the settings, so lookups read the holder and not the settings. A language choice goes
 * to both. With no holder, lookups still work and give English.
 */
#include "overlay/ui/translations.h"

#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "settings/config.h"

namespace qk::Translations {
namespace {

using nlohmann::json;

// The JSON library reads a braced pair whose first item is a string as an object member, so each
// row must stay a key with its two language pairs. Placeholders come back from text() unfilled.
// The bare {} ones go by position, so both languages need the same order; named ones such as
// {wins} may move.
const json table = {
    {"MODS_LIST_TITLE",
     {{"ru", "Настройте приоритет загрузки модов"}, {"en", "Configure mod load priority"}}},
    {"RELOAD_LIST",
     {{"ru", "Перезагрузить список\nМожет вызвать зависание"}, {"en", "Reload list\nMay cause freeze"}}},
    {"OPEN_FOLDER", {{"ru", "Открыть папку с модами"}, {"en", "Open mods folder"}}},
    {"SELECTED_LANG", {{"ru", "Русский"}, {"en", "English"}}},
    {"MODS_LIST_TITLE_TOOLTIP",
     {{"ru",
       "Потяните за мод, чтобы изменить его позицию в списке\nИзменения вступят в силу после загрузки игрой "
       "ресурсов"},
      {"en",
       "Drag a mod to change its position in the list\nChanges will take effect after the game loads "
       "resources"}}},
    // Shown under the list while a reload runs: the archive's name, then the share of it written.
    {"UNPACKING", {{"ru", "Распаковка {} — {}%"}, {"en", "Unpacking {} — {}%"}}},
    {"RELOADING", {{"ru", "Обновление списка модов"}, {"en", "Reloading the mod list"}}},
    {"CONFLICTS_SUMMARY",
     {{"ru",
       "Файлы, которые есть и в других модах. Перекрывает: {wins}, уступает: {loses}\nИгра берёт файл из "
       "мода "
       "выше в списке"},
      {"en",
       "Files that other mods also provide. Wins: {wins}, loses: {loses}\nThe game takes a file from the mod "
       "higher in the list"}}},
    {"CONFLICT_WINS_OVER", {{"ru", "Перекрывает мод {mod}: {count}"}, {"en", "Wins over {mod}: {count}"}}},
    {"CONFLICT_LOSES_TO", {{"ru", "Уступает моду {mod}: {count}"}, {"en", "Loses to {mod}: {count}"}}},
    {"CONFLICT_MORE_FILES", {{"ru", "и ещё {count}"}, {"en", "and {count} more"}}},
    {"CONFLICT_MORE_MODS", {{"ru", "и ещё модов: {count}"}, {"en", "and {count} more mods"}}},
    // The filter over the list: the empty box's hint and the count beside it.
    {"FILTER_HINT", {{"ru", "Найти мод (Ctrl+F)"}, {"en", "Find a mod (Ctrl+F)"}}},
    {"FILTER_COUNT", {{"ru", "Показано {shown} из {total}"}, {"en", "{shown} of {total} mods"}}},
    // A row's menu.
    {"MOVE_TO_TOP", {{"ru", "Переместить в начало"}, {"en", "Move to top"}}},
    {"MOVE_TO_BOTTOM", {{"ru", "Переместить в конец"}, {"en", "Move to bottom"}}},
    {"OPEN_MOD_FOLDER", {{"ru", "Открыть папку этого мода"}, {"en", "Open this mod's folder"}}},
    // A mod's details, shown while the pointer is on its name.
    {"DETAILS_FILES", {{"ru", "Файлов: {count}, всего {size}"}, {"en", "Files: {count}, {size} in all"}}},
    {"DETAILS_MISSING",
     {{"ru", "Папка мода не найдена при последнем обновлении"},
      {"en", "Its folder was not found at the last reload"}}},
    {"DETAILS_CONFLICTS",
     {{"ru", "Общие файлы с другими модами: перекрывает {wins}, уступает {loses}"},
      {"en", "Files shared with other mods: wins {wins}, loses {loses}"}}},
    {"DETAILS_NO_CONFLICTS",
     {{"ru", "Нет общих файлов с другими включёнными модами"},
      {"en", "Shares no file with another enabled mod"}}},
    {"DETAILS_OFF",
     {{"ru", "Выключен: игра не получает его файлы"},
      {"en", "Switched off: the game gets none of its files"}}},
    {"DETAILS_ORIGIN",
     {{"ru", "Распакован из {archive}, дата: {date}"}, {"en", "Unpacked from {archive} on {date}"}}},
    {"SIZE_BYTES", {{"ru", "{value} Б"}, {"en", "{value} B"}}},
    {"SIZE_KB", {{"ru", "{value} КБ"}, {"en", "{value} KB"}}},
    {"SIZE_MB", {{"ru", "{value} МБ"}, {"en", "{value} MB"}}},
    {"SIZE_GB", {{"ru", "{value} ГБ"}, {"en", "{value} GB"}}},
};

// Null means English. No lock guards it, so calls that create, change, free or read it must not
// overlap.
std::unique_ptr<std::int32_t> holder;

}  // namespace

void createHolder() noexcept {
    // A repeated call keeps the language in use and doesn't read the settings again.
    if (holder) return;
    std::int32_t language = kEnglish;
    try {
        language = currentLanguage();
    } catch (...) {
        // A stored language the settings cannot read leaves the window in English rather than stopping the
        // overlay's start.
    }
    // A throwing new would end the process here, since the function is noexcept; a failed
    // allocation just leaves the holder null.
    holder.reset(new (std::nothrow) std::int32_t(language));
}

void freeHolder() noexcept {
    holder.reset();
}

bool holderExists() noexcept {
    return holder != nullptr;
}

std::string text(const char* key) {
    // A held 0 picks "ru"; a held 1 or 7, or no holder, picks "en".
    const char* code = holder && *holder == kRussian ? "ru" : "en";
    // The table is const, so operator[] must not be used for a key it may lack; find reports the
    // miss.
    const auto entry = table.find(key);
    if (entry == table.end()) return key;
    // at() throws when a row lacks the language code, so a new row needs both "ru" and "en".
    return entry->at(code).get<std::string>();
}

std::int32_t currentLanguage() {
    const Config* config = Config::instance();
    return config != nullptr ? config->getLanguage() : kEnglish;
}

void chooseLanguage(std::int32_t language) {
    // The holder changes first, so lookups already use the new language even if storing it throws.
    if (holder) *holder = language;
    if (Config* config = Config::instance()) config->setLanguage(language);
}

}  // namespace qk::Translations

#pragma once
// The window's texts in Russian and English, and which of the two it shows.
#include <cstdint>
#include <string>

namespace qk::Translations {

/// Language ids as the settings file stores them: 0 is Russian, every other value English.
inline constexpr std::int32_t kRussian = 0;
inline constexpr std::int32_t kEnglish = 1;

/// Creates the language holder from the stored language, if there is none yet. A settings error or a
/// missing settings document gives English.
void createHolder() noexcept;
/// Frees the language holder; lookups then use English.
void freeHolder() noexcept;
/// Whether the language holder exists.
[[nodiscard]] bool holderExists() noexcept;

/// A copy of the text of `key` in the holder's language; the key itself for a key the table lacks.
[[nodiscard]] std::string text(const char* key);
/// The language stored in the settings document, read on every call (1 when there is no document).
[[nodiscard]] std::int32_t currentLanguage();
/// Uses `language` for every later lookup and stores it in the settings file.
void chooseLanguage(std::int32_t language);

}  // namespace qk::Translations

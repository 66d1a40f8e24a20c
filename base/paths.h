#pragma once
// The files and folders QuendaKit keeps beside the game, all relative to the game's working directory.
#include <string_view>

namespace qk {

/// Folder of the mods, the settings and the log.
inline constexpr const char* kModsRoot = "quendakit";

/// The log.
inline constexpr const char* kLogPath = "quendakit/quendakit.log.txt";
/// The file beside it that takes the log when the log itself cannot be opened (held by a program that
/// denies writing, read-only). A name of the program's own: no mod folder may ever take it.
inline constexpr const char* kFallbackLogName = "quendakit.log.fallback.txt";
inline constexpr const char* kFallbackLogPath = "quendakit/quendakit.log.fallback.txt";

/// The settings file inside the mods root, and the copy an unreadable one is kept as before the first save
/// replaces it.
inline constexpr const char* kSettingsName = "settings.json";
inline constexpr const char* kSettingsBackupName = "settings.json.bak";

// The log paths are written out whole because the log's own lines quote them as they stand.
static_assert(std::string_view(kLogPath).starts_with(kModsRoot));
static_assert(std::string_view(kFallbackLogPath).starts_with(kModsRoot));
static_assert(std::string_view(kFallbackLogPath).ends_with(kFallbackLogName));

}  // namespace qk

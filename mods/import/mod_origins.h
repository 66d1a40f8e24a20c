#pragma once
// Where each unpacked mod came from: the archive and the day it was unpacked, for the window's details. Kept
// in one file beside the staging folder, "quendakit.origins.json": a name of the program's own family
// (kOwnFileNames), so the mod list never lists it and, lying outside every mod folder, the index never
// serves it; the settings file stays as it is.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qk {

inline constexpr std::string_view kOriginsFileName = "quendakit.origins.json";

/// One mod's origin: the archive's file name (UTF-8) and the day, "YYYY-MM-DD" in UTC.
struct ModOrigin {
    std::string archive;
    std::string date;
    bool operator==(const ModOrigin&) const = default;
};

/// Origins by mod name (narrow text, as the list names mods).
using ModOrigins = std::map<std::string, ModOrigin, std::less<>>;

/// Today's date in UTC as "YYYY-MM-DD": the same text whatever the player's language or locale.
[[nodiscard]] std::string todayUtc();

/// Records that `mod` was unpacked from `archive` on `date`, replacing what was recorded for it before. A
/// record that cannot be written is logged and dropped: the mod is there all the same.
void recordModOrigin(const std::filesystem::path& modsRoot, const std::string& mod,
                     const std::string& archive, const std::string& date) noexcept;

/// Every recorded origin; none when the file is missing or unreadable (logged when unreadable).
[[nodiscard]] ModOrigins readModOrigins(const std::filesystem::path& modsRoot) noexcept;

}  // namespace qk

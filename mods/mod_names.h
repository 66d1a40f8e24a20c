#pragma once
// The rules for the names a mod is made of, on text alone (no file system, no log): which folder names and
// archive names can be mods, which archive entries land inside the mod folder, and which part of an archive
// is its game data. Names an unpacked archive must never create are Windows device names, which open the
// device instead of a file, and the names of the program's own files in the mods root, which a mod folder
// would take the place of.
#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/narrow_text.h"

namespace qk {

/// The program's own files in the mods root, compared case-insensitively. A name ending in '*' stands for
/// every name that begins with the text before it: the settings file's temporary and kept copies and the log
/// and its fallback files all live under these two families.
inline constexpr std::array<std::string_view, 3> kOwnFileNames = {"settings.json", "settings.json.*",
                                                                  "quendakit.*"};

/// The folder in the mods root where archives are unpacked before their files take their place: one of the
/// names above, so no archive can make a mod of it and the mod list never lists it.
inline constexpr std::string_view kStagingFolderName = "quendakit.unpacking";

/// True when `component` (one path component) opens a Windows device: CON, PRN, AUX, NUL, COM0-COM9,
/// LPT0-LPT9, CONIN$, CONOUT$, in any letter case, also with an extension or trailing dots and spaces.
[[nodiscard]] bool isDeviceName(PathView component) noexcept;

/// True when a folder named `name` directly in the mods root would take the place of one of kOwnFileNames.
/// Windows drops trailing dots and spaces, so "settings.json. " counts too.
[[nodiscard]] bool isOwnFileName(PathView name) noexcept;

/// `name` with its letters in one case, for finding names that differ only in case: what the file system
/// ignores on Windows (and Wine); ASCII letters elsewhere, where the file system tells whether the two names
/// are one folder.
[[nodiscard]] std::basic_string<PathChar> caseFolded(PathView name);

/// True when the folder name holds a character of the Unicode block Cyrillic (U+0400 to U+04FF).
[[nodiscard]] bool containsCyrillic(PathView name) noexcept;

/// True when a saved mod name (UTF-8) names one folder directly under the mods root: no separator, drive or
/// stream colon, no control character, and not made of dots and spaces alone.
[[nodiscard]] bool isFolderName(std::string_view name) noexcept;

/// True when an archive's stem names a folder of its own: not made of dots and spaces alone.
[[nodiscard]] bool namesOwnFolder(PathView stem) noexcept;

/// The archive formats the import reads.
enum class ArchiveFormat { none, zip, sevenZip, rar };

/// The format whose extension ends the file name exactly, in small letters: ".zip", ".7z" or ".rar". A name
/// whose only dot leads has no extension.
[[nodiscard]] ArchiveFormat archiveFormat(const std::filesystem::path& path);

/// The format whose extension the name has in another letter case (".ZIP", ".7Z", ".Rar"); none otherwise.
[[nodiscard]] ArchiveFormat archiveFormatInOtherCase(const std::filesystem::path& path);

/// The extension of a format as the import takes it (".zip", ".7z", ".rar"); empty for none.
[[nodiscard]] std::string_view archiveExtension(ArchiveFormat format) noexcept;

/// True for one part of an archive split into numbered files: "Mod.7z.001", "Mod.zip.002" (any letter case
/// in the archive's extension, three or more digits).
[[nodiscard]] bool isSplitArchivePart(const std::filesystem::path& path);

/// True when the file name ends in exactly ".zip"; a name whose only dot leads has no extension.
[[nodiscard]] bool hasZipExtension(const std::filesystem::path& path);

/// True when the extension is ".zip" in another letter case (".ZIP", ".Zip").
[[nodiscard]] bool hasZipExtensionInOtherCase(const std::filesystem::path& path);

/// True when the entry name, relative to the mod folder, would land outside it: rooted, with a drive or
/// stream colon, or with a component that climbs ("..", also with trailing dots and spaces).
[[nodiscard]] bool leavesModFolder(std::string_view relative) noexcept;

/// One entry of an archive's directory, as the Data-folder choice sees it.
struct ArchiveEntryName {
    std::string_view name;  // as stored: either separator
    bool directory = false;
};

/// The part of an archive that is its game data.
struct DataFolder {
    std::string path;              // empty when the archive has none
    std::size_t prefixLength = 0;  // where the chosen component begins in the entry's name
};

/// The shallowest folder named exactly "Data" (the first in archive order among equals), else the first
/// component of any entry that begins with "Data" (a file too).
[[nodiscard]] DataFolder chooseDataFolder(std::span<const ArchiveEntryName> entries);

/// Whether `entry` is unpacked when the chosen folder begins after `prefix` (DataFolder::path cut at
/// prefixLength), and if so its name inside the mod folder in `relative`. Either separator matches either.
/// With no prefix, entries that begin with "Data" or hold "/Data" are taken whole.
[[nodiscard]] bool selectEntry(std::string_view entry, std::string_view prefix, std::string& relative);

}  // namespace qk

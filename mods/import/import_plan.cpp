/*
 * Decides from an archive's directory, before any entry is decoded, whether a mod can be imported
 * and where its entries go. planImport() finds the data folder, turns the selected entries into
 * relative paths and adds up their sizes, then returns either a complete plan or one refusal. An
 * entry leading outside the mod folder is merely noted as skipped, while a faulty one refuses the
 * whole archive. refuseArchiveName() judges the archive's own file name separately.
 */
#include "mods/import/import_plan.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "mods/mod_names.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

// Why an entry can never be written, or nothing.
std::optional<std::string> entryFault(const ArchiveEntry& entry, const fs::path* relative) {
    if (entry.kind == ArchiveEntryKind::link)
        return "it is a link, and links inside an archive are not unpacked";
    if (entry.kind == ArchiveEntryKind::other) return "it is a device or a pipe, not a file";
    if (entry.encrypted) return "it is encrypted with a password";
    // `relative` is null when the name could not become a path; returning here is what lets the
    // loop below dereference it.
    if (!relative || !entry.nameIsExact) return "its name has no form in the system code page";
    for (const fs::path& part : *relative)
        if (isDeviceName(part.native()))
            // Windows opens the device itself under such a name: the file would never reach the disk.
            return std::string(1, '"').append(printablePath(part)).append("\" is a Windows device name");
    return std::nullopt;
}

// "5.0 GiB", "812 KiB": sizes as a player reads them.
std::string sizeInWords(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes);
    // Stops at GiB, so 2 TiB reads "2048 GiB". 1536 bytes become "1.5 KiB"; plain bytes and values
    // from 100 up are printed without a decimal.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 || value >= 100 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

Result<ImportPlan, ImportRefusal> planImport(std::span<const ArchiveEntry> entries, std::uint64_t archiveSize,
                                             std::uint64_t maxUnpacked) {
    std::vector<ArchiveEntryName> names(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        names[i] = {entries[i].name, entries[i].kind == ArchiveEntryKind::directory};
    const DataFolder data = chooseDataFolder(names);
    if (data.path.empty()) return Unexpected(ImportRefusal{RefusalKind::noDataFolder, {}, {}});
    const std::string prefix = data.path.substr(0, data.prefixLength);

    ImportPlan plan;
    std::vector<RefusedEntry> faults;
    const ArchiveEntry* undecodable = nullptr;
    std::string relative;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        if (!selectEntry(entry.name, prefix, relative)) continue;
        if (leavesModFolder(relative)) {
            plan.skipped.push_back({printable(entry.name), "it would be written outside the mod folder"});
            continue;
        }
        if (entry.kind == ArchiveEntryKind::file) {
            // Compares with the room left instead of adding first, so a huge stated size cannot
            // wrap the sum. With a limit of 100 and 70 counted, an entry of 30 still fits, while
            // 40 sets the total to 101 and is refused. The subtraction cannot go below zero,
            // because the loop returns as soon as the total passes the limit.
            plan.totalSize =
                entry.size > maxUnpacked - plan.totalSize ? maxUnpacked + 1 : plan.totalSize + entry.size;
            if (plan.totalSize > maxUnpacked)
                return Unexpected(
                    ImportRefusal{RefusalKind::tooLarge, std::to_string(maxUnpacked >> 30), {}});
        }
        // Both separators split components, also where the file system knows only '/'.
        for (char& c : relative)
            if (c == '\\') c = '/';
        auto path = pathFromNarrow(relative);
        // A missing path always yields a fault, so the dereference of `path` further down is
        // reached only when it holds a value.
        if (auto fault = entryFault(entry, path ? &*path : nullptr)) {
            faults.push_back({printable(entry.name), std::move(*fault)});
            continue;
        }
        // Only the first such entry is kept, to be named in the refusal. Returning waits until the
        // loop ends, since a later entry may have a fault, which takes precedence.
        if (!undecodable && entry.kind == ArchiveEntryKind::file && !entry.unreadableMethod.empty())
            undecodable = &entry;
        plan.entries.push_back({i, std::move(*path), entry.kind == ArchiveEntryKind::directory});
    }
    // An empty archive size counts as 1 to avoid dividing by zero. The division drops the
    // fraction, so a total is refused only from kMaxPackingRatio + 1 times the archive's size.
    if (plan.totalSize > kBombCheckedFrom &&
        plan.totalSize / std::max<std::uint64_t>(archiveSize, 1) > kMaxPackingRatio)
        return Unexpected(ImportRefusal{RefusalKind::bomb,
                                        sizeInWords(plan.totalSize) + " from " + sizeInWords(archiveSize) +
                                            ", more than " + std::to_string(kMaxPackingRatio) +
                                            " times its size",
                                        {}});
    // Entries that can never be written come first: repacking does not mend them.
    if (!faults.empty()) return Unexpected(ImportRefusal{RefusalKind::badEntries, {}, std::move(faults)});
    if (undecodable) return Unexpected(methodRefusal(*undecodable));
    return plan;
}

ImportRefusal methodRefusal(const ArchiveEntry& entry) {
    const std::string method = entry.unreadableMethod.empty() ? "a method" : entry.unreadableMethod;
    return ImportRefusal{RefusalKind::unsupportedMethod,
                         printable(entry.name) + " is compressed with " + printable(method),
                         {}};
}

// Tests the name without its last extension ("My Mod.7z" gives "My Mod"), and the first test that
// matches supplies the reason. A name with no valid narrow form is refused without quoting it.
std::optional<ImportRefusal> refuseArchiveName(const fs::path& archive) {
    const fs::path stem = archive.stem();
    if (containsCyrillic(stem.native()))
        return ImportRefusal{RefusalKind::cyrillicName, printablePath(stem), {}};
    auto narrow = toNarrow(stem);
    if (!narrow || !isValidUtf8(*narrow)) return ImportRefusal{RefusalKind::unsupportedName, {}, {}};
    if (isDeviceName(stem.native())) return ImportRefusal{RefusalKind::deviceName, printablePath(stem), {}};
    if (isOwnFileName(stem.native())) return ImportRefusal{RefusalKind::ownName, printablePath(stem), {}};
    return std::nullopt;
}

}  // namespace qk

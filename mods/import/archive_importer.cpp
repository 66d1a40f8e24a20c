/*
 * Scans the mods root for archives, unpacks those ready to be unpacked into mod folders, and logs
 * how each ended. scanArchives() lists the folder, sorts out archives that compete for one mod
 * folder, passes each remaining one through a row of checks, then hands it to unpack() and gives
 * the outcome to report(), the one place that deletes an archive. unpack() picks a reader by
 * format and calls unpackWith(), which bounds memory around unpackStaged(), where files are staged
 * and then published. What earlier scans learned stays in maps keyed by path, with file size and
 * write time showing whether an archive has changed since.
 */
#include "mods/import/archive_importer.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <span>
#include <vector>

#include "base/paths.h"
#include "mods/import/archive_completeness.h"
#include "mods/import/archive_memory.h"
#include "mods/import/archive_signature.h"
#include "mods/import/mod_origins.h"
#include "mods/mod_names.h"
#include "platform/log_text.h"
#include "platform/write_probe.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

// Owned here: create() fills it, destroy() frees it. No lock guards it, so neither may run while
// another thread uses the instance.
ArchiveImporter* gImporter = nullptr;

// A player reads the first of many entries that keep an archive; the rest are counted.
constexpr std::size_t kEntriesLogged = 20;

// Parent of the per-archive staging folders. scanArchives() clears it before it unpacks anything,
// so nothing meant to last may be put here.
fs::path stagingRoot() {
    return fs::path(kModsRoot) / fs::path(kStagingFolderName);
}

// The reason an archive is kept, as it ends the line "<name> archive kept: ...".
std::string keptReason(const ImportRefusal& refusal) {
    // Each case expects `detail` to hold a different piece of a sentence: a clause, a bare number
    // of GiB, an entry's name or a whole reason. Code that builds a refusal must phrase `detail`
    // to fit its case here.
    switch (refusal.kind) {
        case RefusalKind::ambiguousLayout:
            return "its directory " + refusal.detail + "; nothing was unpacked";
        case RefusalKind::sharedData:
            return "its entries " + refusal.detail +
                   " share stored data, as in a zip bomb; nothing was unpacked";
        case RefusalKind::tooLarge:
            return "it would unpack to more than " + refusal.detail +
                   " GiB, far more than any mod; nothing was unpacked";
        case RefusalKind::bomb:
            return "it would unpack to " + refusal.detail + ", as an archive bomb does; nothing was unpacked";
        case RefusalKind::volume:
            return "it is one volume of an archive split into several files; join them into one archive to "
                   "install "
                   "it; nothing was unpacked";
        // A refusal of this kind must carry at least one entry, since front() on an empty list is
        // undefined.
        case RefusalKind::badEntries: {
            const RefusedEntry& first = refusal.entries.front();
            return std::to_string(refusal.entries.size()) +
                   " of its files cannot be unpacked (first: " + first.name + ": " + first.why +
                   "); nothing was unpacked";
        }
        case RefusalKind::damaged:
            return "the data of " + refusal.detail + " is damaged or cut short" +
                   (refusal.libraryText.empty() ? std::string() : " (" + refusal.libraryText + ")") +
                   "; nothing was unpacked";
        case RefusalKind::needsMemory:
            return refusal.detail + "; nothing was unpacked";
        case RefusalKind::unsupportedMethod:
            return refusal.detail +
                   ", which QuendaKit cannot unpack; repack the mod with the archiver's default settings; "
                   "nothing was unpacked";
        case RefusalKind::folderIsFile:
            return refusal.detail +
                   " is a file, where its mod folder must go. Move the file away to unpack the archive.";
        case RefusalKind::notWritten:
            return refusal.detail + "; nothing was changed, and it is unpacked again at the next reload";
        case RefusalKind::notReplaced:
            return refusal.detail + "; they take it at the next reload";
        case RefusalKind::notReadable:
            return "it cannot be read as an archive (" + refusal.detail + ")";
        case RefusalKind::noDataFolder:
            return "no folder starting with 'Data' was found in it";
        // report() sends these five kinds to logNameRefusal() before it would ask for a reason, so
        // they have no wording here. The switch has no default, which lets a compiler that warns
        // about unhandled enum values point out a new kind.
        case RefusalKind::cyrillicName:
        case RefusalKind::unsupportedName:
        case RefusalKind::deviceName:
        case RefusalKind::ownName:
        case RefusalKind::noFolderName:
            break;
    }
    return refusal.detail;
}

// The line for a name that keeps its archive; said once per archive and run, since a name does not change
// between reloads, and neither does what is wrong with it.
void logNameRefusal(const std::string& name, const ImportRefusal& refusal) {
    switch (refusal.kind) {
        case RefusalKind::cyrillicName:
            spdlog::warn(
                "{} archive kept: Cyrillic in name, and a mod folder \"{}\" would not load. Rename the "
                "archive to English to load.",
                name, refusal.detail);
            break;
        case RefusalKind::unsupportedName:
            spdlog::warn(
                "{} archive kept: unsupported characters in name, which the mod list cannot save. Rename "
                "the archive to English to load.",
                name);
            break;
        case RefusalKind::deviceName:
            spdlog::warn(
                "{} archive kept: \"{}\" is a Windows device name, not a folder name. Rename the archive "
                "to load.",
                name, refusal.detail);
            break;
        case RefusalKind::noFolderName:
            spdlog::warn("{} archive kept: its name gives no folder of its own. Rename the archive to load.",
                         name);
            break;
        // Stands for ownName: report() calls this only for kinds isNameRule() accepts, and the
        // other four have cases above. A kind added to isNameRule() needs its own case, or it is
        // logged with this text.
        default:
            spdlog::warn(
                "{} archive kept: a mod folder \"{}\" would take the place of QuendaKit's own files "
                "(settings and log). Rename the archive to load.",
                name, refusal.detail);
            break;
    }
}

// The format an archive is read as: the one its bytes hold, else the one its name says; a name without one of
// the archive extensions is read as a zip archive.
ArchiveFormat readingFormat(const fs::path& archive) {
    // The result is never `none`, which unpack() relies on when it picks a reader. checkEnd() asks
    // here too, so the end check and the reader follow the same format: a "mod.zip" holding RAR
    // data is checked and read as RAR.
    ArchiveFormat format = formatOfFile(archive);
    if (format == ArchiveFormat::none) format = archiveFormat(archive);
    return format == ArchiveFormat::none ? ArchiveFormat::zip : format;
}

// Whether the archive file holds its whole archive, from its own structure: a copy by a program outside
// Windows' sharing rules is not seen as held, and a RAR cut between two entries reads as a shorter whole.
ArchiveEndCheck checkEnd(const fs::path& archive) {
    std::ifstream file(archive, std::ios::binary);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(archive, ec);
    // A file that cannot be opened or measured is not called incomplete: `unknown` lets the scan
    // go on to unpack(), whose reader gives the refusal the player sees.
    if (!file || ec) return {ArchiveEnd::unknown, {}};
    const ArchiveFormat format = readingFormat(archive);
    // The callback refers to the local stream, so it may be used only while checkArchiveEnd()
    // runs.
    return checkArchiveEnd(format, size, [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        // A read that met the end of the file leaves the stream failed, and seekg() does nothing
        // on a failed stream. Without the reset, one short read would make each later one fail
        // too.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
        // A partly filled buffer counts as a failed read. This also covers a file that has shrunk
        // since its size was taken above.
        return file.gcount() == static_cast<std::streamsize>(out.size());
    });
}

// For each archive that shares its mod folder with a newer one (names equal but for letter case, as Windows
// sees them), that newer archive. The newest of a group is unpacked; of two with one last-write time, the one
// whose name sorts first.
std::map<fs::path, fs::path> rivalArchives(const fs::path& root, const std::vector<fs::path>& archives) {
    struct Candidate {
        fs::path name;
        fs::file_time_type modified;
    };
    // The key is the stem without its extension, folded in case, because the stem becomes the
    // folder's name: "Mod.zip" and "mod.rar" land in one group.
    std::map<std::basic_string<PathChar>, std::vector<Candidate>> byFolder;
    for (const fs::path& archive : archives) {
        // An archive whose time cannot be read counts as the oldest possible, so it gives way to
        // one with a known time.
        std::error_code ec;
        const fs::file_time_type modified = fs::last_write_time(root / archive, ec);
        byFolder[caseFolded(archive.stem().native())].push_back(
            {archive, ec ? fs::file_time_type::min() : modified});
    }
    std::map<fs::path, fs::path> rivals;
    for (auto& [folder, group] : byFolder) {
        if (group.size() < 2) continue;
        // The order is turned round, newer before older, so the smallest element is the newest.
        // With equal times the name decides: "mod.7z" wins over "mod.zip", whatever order the
        // folder listing came in.
        const auto newest = std::min_element(group.begin(), group.end(), [](const auto& a, const auto& b) {
            return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
        });
        // Each older archive points straight at the newest, not at the next one up: of three dated
        // 1, 2 and 3, both 1 and 2 map to 3. The newest is never a key, so a failed lookup means
        // the archive may go on.
        for (const Candidate& other : group)
            if (other.name != newest->name) rivals.emplace(other.name, newest->name);
    }
    return rivals;
}

// Parts the refusals that lie in the archive's name, told once, from those in its content or the
// disk. Keep it in step with the cases in logNameRefusal() and keptReason().
bool isNameRule(RefusalKind kind) {
    return kind == RefusalKind::cyrillicName || kind == RefusalKind::unsupportedName ||
           kind == RefusalKind::deviceName || kind == RefusalKind::ownName ||
           kind == RefusalKind::noFolderName;
}

}  // namespace

ArchiveImporter* ArchiveImporter::instance() noexcept {
    return gImporter;
}

void ArchiveImporter::create() {
    if (!gImporter) gImporter = new ArchiveImporter();
}

void ArchiveImporter::destroy() noexcept {
    delete gImporter;
    // The reset makes instance() return null again and lets a later create() build a new importer,
    // one that remembers nothing of earlier scans.
    gImporter = nullptr;
}

// The checks on each archive run in a fixed order: rival, held by a writer, kept before, cut
// short, already unpacked beside rivals. Those that only look something up or probe the file spare
// a full read of it. An exception ends the whole scan, and archives not yet reached wait for the
// next one.
void ArchiveImporter::scanArchives() noexcept {
    try {
        // Rebuilt by each scan, so heldArchives() speaks of the latest one only.
        held_.clear();
        // What an import stopped by the game's exit (or a crash) left: its archive is still there and is
        // unpacked again below.
        if (!removeLeftoverStaging(stagingRoot()))
            spdlog::warn("Could not remove {} left by an earlier import", printablePath(stagingRoot()));
        const fs::path root(kModsRoot);
        // The whole listing comes first: folders made and archives deleted below must not disturb it.
        std::vector<fs::path> archives;
        std::error_code ec;
        // The error_code forms keep a listing failure from throwing; `ec` carries it out of the
        // loop to the test below.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            // This error has its own variable: one entry that cannot be examined is passed over,
            // while an error in `ec` would end the listing.
            const bool regular = it->is_regular_file(statusError);
            if (statusError) {
                spdlog::warn("Archive scan skipped {}: {}", printablePath(it->path()), statusError.message());
                continue;
            }
            if (!regular) continue;
            const fs::path name = it->path().filename();
            if (archiveFormat(name) != ArchiveFormat::none) {
                archives.push_back(name);
            } else if (const ArchiveFormat format = archiveFormatInOtherCase(name);
                       format != ArchiveFormat::none) {
                // `reported_` lives as long as the importer, so the advice is given once per name
                // and not at each reload. The keys here are bare file names; report() adds the
                // path it is given.
                if (reported_.insert(name).second) {
                    const std::string extension(archiveExtension(format));
                    // Only the extension changes: "Mod.ZIP" is suggested as "Mod.zip".
                    fs::path renamed = name;
                    renamed.replace_extension(extension);
                    spdlog::warn(
                        "{} is not unpacked: only names ending in \"{}\" in small letters are. Rename it to "
                        "{} to "
                        "install it.",
                        printablePath(name), extension, printablePath(renamed));
                }
            } else if (isSplitArchivePart(name)) {
                if (reported_.insert(name).second)
                    spdlog::warn(
                        "{} is not unpacked: it is one part of an archive split into several files. Join the "
                        "parts "
                        "into one archive to install it.",
                        printablePath(name));
            }
        }
        // A partial list is not used. If a newer rival were missing from it, the older archive
        // would look like the only one for its folder and would be unpacked and deleted.
        if (ec) {
            spdlog::error("Failed to list {} for archives: {}", kModsRoot, ec.message());
            return;
        }

        // Worked out once, before anything is unpacked, so archives deleted during the loop do not
        // change who gives way to whom.
        const std::map<fs::path, fs::path> rivals = rivalArchives(root, archives);
        for (const fs::path& archive : archives) {
            const std::string name = printablePath(archive);
            if (auto newer = rivals.find(archive); newer != rivals.end()) {
                // Unpacking both would overwrite one's files with the other's, and deleting both would lose
                // them: the older waits, untouched, for the player to choose.
                if (auto [told, added] = rivalsTold_.try_emplace(archive, newer->second);
                    added || told->second != newer->second) {
                    // The warning comes back when a different archive becomes the newest, because
                    // the advice then names another file.
                    told->second = newer->second;
                    spdlog::warn(
                        "{} archive kept: {} goes into the same mod folder \"{}\" and is newer, so the "
                        "folder "
                        "holds its files. Delete the archive you do not want.",
                        name, printablePath(newer->second), printablePath(newer->second.stem()));
                }
                // The older archive waits even if the newer one is refused later in this scan; it
                // gets its turn once it is the newest for its folder.
                continue;
            }
            // No longer the older of a group, so the earlier warning is forgotten. Should it fall
            // behind another archive again, the player is told again.
            rivalsTold_.erase(archive);
            if (heldByAnotherProgram(root / archive)) {
                // A copy still being written would unpack half an archive.
                spdlog::info("{} archive is still being written; it is unpacked once it is complete", name);
                held_.push_back(archive);
                continue;
            }
            // This comes before checkEnd(), so an unchanged archive already refused for its
            // content is not opened again.
            if (stillKept(root / archive)) continue;
            // Only `incomplete` stops the archive here. `unknown` goes on to the reader, which can
            // still refuse it.
            if (const ArchiveEndCheck end = checkEnd(root / archive); end.end == ArchiveEnd::incomplete) {
                // Held like a copy in progress: the folder watch sees the copy go on, and a later scan
                // unpacks it once whole.
                if (noteIncomplete(root / archive))
                    spdlog::info("{} archive is incomplete ({}); it is unpacked once it is complete", name,
                                 end.detail);
                // Not added to `held_`, so heldArchives() does not list it: that list is for files
                // another program has open.
                continue;
            }
            // Collects the archives that wait behind this one. While there are some, report() must
            // not delete it.
            std::vector<fs::path> older;
            for (const auto& [other, newer] : rivals)
                if (newer == archive) older.push_back(other);
            if (older.empty()) {
                // Dropping the stamp lets the archive go through unpack() once more, and report(),
                // now with no older ones, deletes it. So once the player removes the rival, the
                // next scan unpacks this archive again and then cleans it up.
                unpackedBesideRivals_.erase(root / archive);
            } else if (auto done = unpackedBesideRivals_.find(root / archive);
                       done != unpackedBesideRivals_.end() && FileStamp::of(root / archive) == done->second) {
                continue;  // unpacked by an earlier scan, and kept until the older ones are gone
            }
            const ImportOutcome outcome = unpack(root / archive);
            report(root / archive, outcome, older);
        }
    } catch (const std::exception& error) {
        spdlog::error("Archive scan failed: {}", printable(error.what()));
    }
}

std::optional<ArchiveImporter::FileStamp> ArchiveImporter::FileStamp::of(const fs::path& file) {
    // Two error codes, because the second call would clear an error left by the first. An empty
    // result equals no stored stamp, so callers treat an unreadable file as changed.
    std::error_code sizeError, timeError;
    FileStamp stamp{fs::file_size(file, sizeError), fs::last_write_time(file, timeError)};
    if (sizeError || timeError) return std::nullopt;
    return stamp;
}

// Example: a copy met at 40 MiB gives true, met again unchanged gives false, and at 60 MiB gives
// true again. When size or time cannot be read nothing is stored, and the answer is true each
// time.
bool ArchiveImporter::noteIncomplete(const fs::path& archive) {
    const std::optional<FileStamp> seen = FileStamp::of(archive);
    if (!seen) return true;
    auto [it, added] = incomplete_.try_emplace(archive, *seen);
    if (added) return true;
    const bool changed = it->second != *seen;
    // The newest stamp replaces the old one, so the next scan compares with the last sighting and
    // not the first.
    it->second = *seen;
    return changed;
}

bool ArchiveImporter::stillKept(const fs::path& archive) {
    auto it = kept_.find(archive);
    if (it == kept_.end()) return false;
    // A changed or unreadable file loses its entry and goes through the remaining checks as if
    // new. A player who replaces a damaged archive under the same name thus gets it unpacked at
    // the next scan.
    if (FileStamp::of(archive) != it->second.stamp) {
        kept_.erase(it);
        return false;
    }
    spdlog::info("{} archive still kept: {}", printablePath(archive.filename()), it->second.reason);
    return true;
}

// Turns an outcome into log lines, notes for later scans and, after a full success, the archive's
// deletion. A kept archive leaves by one of the early returns, so it is not deleted.
void ArchiveImporter::report(const fs::path& archive, const ImportOutcome& outcome,
                             const std::vector<fs::path>& older) {
    const std::string name = printablePath(archive.filename());
    if (outcome.readAs != ArchiveFormat::none)
        spdlog::info("{} holds a {} archive, whatever its name says; it was read as one", name,
                     formatName(outcome.readAs));
    for (const RefusedEntry& entry : outcome.skipped)
        // Said aloud: a mod missing a file it shipped is otherwise a puzzle for the player.
        spdlog::warn("Skipped archive entry {}: {}", entry.name, entry.why);
    if (outcome.kind == ImportOutcome::Kind::kept) {
        // A kept outcome must hold a refusal. Each path in unpack() and unpackStaged() that
        // returns one sets it, and a new early return has to do the same.
        const ImportRefusal& refusal = *outcome.refusal;
        if (isNameRule(refusal.kind)) {
            // Returns without an entry in `kept_`: the name is tested again at each scan, without
            // reading the archive, and only the first refusal is logged.
            if (reported_.insert(archive).second) logNameRefusal(name, refusal);
            return;
        }
        switch (refusal.kind) {
            // Every kept archive has its "archive kept:" line with the reason; these two also keep the lines
            // players and their guides know.
            case RefusalKind::notReadable:
                spdlog::warn("Couldn't open the archive: {}", printablePath(archive));
                spdlog::warn("{} archive kept: {}", name, keptReason(refusal));
                spdlog::warn("{} archive could not be processed", name);
                break;
            case RefusalKind::noDataFolder:
                spdlog::warn("No folder starting with 'Data' was found in the archive.");
                spdlog::warn("{} archive kept: {}", name, keptReason(refusal));
                spdlog::warn("{} archive could not be processed", name);
                break;
            case RefusalKind::badEntries:
                // With 50 bad entries, 20 get a line each, and the total of 50 stands in the
                // "archive kept" line after them.
                for (std::size_t i = 0; i < std::min(refusal.entries.size(), kEntriesLogged); ++i)
                    spdlog::warn("Couldn't extract the file: {} ({})", refusal.entries[i].name,
                                 refusal.entries[i].why);
                spdlog::warn("{} archive kept: {}", name, keptReason(refusal));
                break;
            case RefusalKind::damaged:
                if (refusal.libraryText.empty())
                    spdlog::warn(
                        "Couldn't extract the file: {} (its data in the archive is damaged, encrypted or "
                        "longer than stated)",
                        refusal.detail);
                else
                    spdlog::warn("Couldn't extract the file: {} ({})", refusal.detail, refusal.libraryText);
                spdlog::warn("{} archive kept: {}", name, keptReason(refusal));
                break;
            default:
                spdlog::warn("{} archive kept: {}", name, keptReason(refusal));
                break;
        }
        // Only a reason that lies in the archive's own bytes is remembered. One that may pass,
        // such as a failed write, must be tried again at the next scan, which an entry in `kept_`
        // would prevent. If the stamp cannot be read, nothing is remembered either.
        if (dependsOnContentOnly(refusal.kind))
            if (const std::optional<FileStamp> stamp = FileStamp::of(archive))
                kept_[archive] = KeptArchive{*stamp, keptReason(refusal)};
        return;
    }
    spdlog::info("{} archive successfully unpacked", name);
    if (outcome.report.leftFromEarlier > 0)
        spdlog::info(
            "{}: {} files of the mod's earlier version, which this archive does not hold, were left in place",
            name, outcome.report.leftFromEarlier);
    if (!older.empty()) {
        // Deleted now, the older archive would be unpacked over this one's files at the next scan.
        std::string names;
        for (const fs::path& other : older) names += (names.empty() ? "" : ", ") + printablePath(other);
        spdlog::warn(
            "{} archive not deleted: {} goes into the same mod folder; it is deleted once {} is gone", name,
            names, older.size() == 1 ? "that archive" : "those archives");
        // Marks this version of the file as done, so later scans do not unpack it again while the
        // older ones remain. A file replaced meanwhile has another stamp and is unpacked.
        if (const std::optional<FileStamp> stamp = FileStamp::of(archive))
            unpackedBesideRivals_[archive] = *stamp;
        return;
    }
    std::error_code ec;
    // remove() also returns false, with no error set, when the file did not exist, hence the
    // second wording. After a failed deletion nothing is remembered, so the next scan unpacks the
    // archive again.
    if (fs::remove(archive, ec))
        spdlog::info("{} archive successfully deleted", name);
    else
        spdlog::error("Failed to delete archive {}: {}", name,
                      ec ? ec.message() : std::string("the file is gone"));
}

ImportOutcome ArchiveImporter::unpack(const fs::path& archive) noexcept {
    ImportOutcome outcome;
    try {
        // The stem is joined to both the mods root and the staging root, so it must name a folder
        // of its own before any path is built from it. Both name checks come before a reader is
        // opened.
        if (!namesOwnFolder(archive.stem().native())) {
            outcome.refusal = ImportRefusal{RefusalKind::noFolderName, {}, {}};
            return outcome;
        }
        if (auto refusal = refuseArchiveName(archive)) {
            outcome.refusal = std::move(refusal);
            return outcome;
        }
        const ArchiveFormat format = readingFormat(archive);
        // The casts give the three branches one type, which the conditional operator needs, as the
        // readers are of different classes. Anything other than 7z or RAR goes to the zip reader.
        ArchiveReader& reader = format == ArchiveFormat::sevenZip ? static_cast<ArchiveReader&>(sevenZip_)
                                : format == ArchiveFormat::rar    ? static_cast<ArchiveReader&>(rar_)
                                                                  : static_cast<ArchiveReader&>(zip_);
        outcome = unpackWith(reader, archive);
        // unpackStaged() returns with the reader still open when the plan, the staging or a write
        // fails, and the archive must not stay locked after that. Following a success this is a
        // second close, which readers must accept.
        reader.close();
        // Set only when the name claims one format and the bytes hold another: RAR data in
        // "mod.zip" gives RAR here. A name with no archive extension claims nothing and leaves it
        // at `none`.
        if (const ArchiveFormat named = archiveFormat(archive);
            named != ArchiveFormat::none && named != format)
            outcome.readAs = format;
    } catch (const std::exception& error) {
        // The chosen reader is out of scope here, so all three are closed; close() must therefore
        // work on a reader that was not opened.
        zip_.close();
        sevenZip_.close();
        rar_.close();
        // Starts from a fresh outcome, whose kind is `kept`, so a half-filled result cannot pass
        // for an unpacked archive and get the file deleted.
        outcome = {};
        outcome.refusal = ImportRefusal{RefusalKind::notWritten, printable(error.what()), {}};
    }
    return outcome;
}

namespace {

// The archive libraries say "damaged" or "cannot be read" when the memory bound refused them: the true reason
// is the memory the archive asked for.
ImportOutcome withMemoryReason(ImportOutcome outcome, const ArchiveMemoryScope& memory) {
    // Zero means no allocation was refused during this import, so the reader's own reason stands.
    if (outcome.kind != ImportOutcome::Kind::kept || memory.refusedRequest() == 0) return outcome;
    const RefusalKind kind = outcome.refusal->kind;
    // Only the two vague kinds are replaced. Any other refusal already names its own cause, even
    // if an allocation was refused along the way.
    if (kind != RefusalKind::notReadable && kind != RefusalKind::damaged) return outcome;
    // The request is rounded up to whole MiB: 1,048,577 bytes reads as 2 MiB, and a request just
    // over the limit is not shown as equal to it.
    outcome.refusal = ImportRefusal{
        RefusalKind::needsMemory,
        "unpacking it needs " + std::to_string((memory.refusedRequest() + (1 << 20) - 1) >> 20) +
            " MiB of memory at once, more than the " + std::to_string(kArchiveMemoryLimit >> 20) +
            " MiB QuendaKit gives an archive (a very large dictionary, or a damaged "
            "header); repack it with the archiver's default settings",
        {}};
    return outcome;
}

}  // namespace

ImportOutcome ArchiveImporter::unpackWith(ArchiveReader& reader, const fs::path& archive) {
    // Must exist before the reader opens the file: its constructor sets the refused request to
    // zero, and opening can already allocate. The counters are shared by the whole process, so
    // imports must not overlap.
    const ArchiveMemoryScope memory;
    return withMemoryReason(unpackStaged(reader, archive), memory);
}

ImportOutcome ArchiveImporter::unpackStaged(ArchiveReader& reader, const fs::path& archive) {
    // Starts as `kept` and becomes `unpacked` only after publish() succeeds, so each early return
    // needs to set just the refusal.
    ImportOutcome outcome;
    if (auto refusal = reader.open(archive)) {
        outcome.refusal = std::move(refusal);
        return outcome;
    }
    std::error_code sizeError;
    const std::uint64_t archiveSize = fs::file_size(archive, sizeError);
    // The plan is made from the directory alone, before any data is unpacked. An unreadable size
    // is passed as 0.
    auto plan = planImport(reader.entries(), sizeError ? 0 : archiveSize);
    if (!plan) {
        outcome.refusal = std::move(plan).error();
        return outcome;
    }
    // Taken over before staging starts, so the passed-over entries are logged even if a later step
    // fails.
    outcome.skipped = std::move(plan.value().skipped);

    // Given the final mod folder first and the staging folder second. write() fills the staged
    // copy, and the mod folder gets its files at publish().
    StagedMod staged(fs::path(kModsRoot) / archive.stem(), stagingRoot() / archive.stem(), progress_);
    if (auto refusal = staged.begin()) {
        outcome.refusal = std::move(refusal);
        return outcome;
    }
    // Begun only after staging has started, so the refusals above leave no progress on show. end()
    // below runs whether or not a write failed.
    if (progress_) progress_->begin(printablePath(archive.filename()), plan.value().totalSize);
    std::optional<ImportRefusal> failure;
    for (const PlannedEntry& planned : plan.value().entries) {
        // `planned.index` points into the reader's own list, so the reader must stay open with its
        // entries unchanged until the loop ends.
        failure = staged.write(planned, reader.entries()[planned.index], reader);
        // One failed entry gives up the whole import: the return below comes before publish(), so
        // a mod is not put in place with files missing.
        if (failure) break;
    }
    if (progress_) progress_->end();
    if (failure) {
        outcome.refusal = std::move(failure);
        return outcome;
    }
    reader.close();  // the archive file is let go before it is deleted
    auto published = staged.publish();
    if (!published) {
        outcome.refusal = std::move(published).error();
        return outcome;
    }
    outcome.kind = ImportOutcome::Kind::unpacked;
    outcome.report = published.value();
    // A stem that cannot be narrowed only goes without an origin record; the import still counts
    // as done.
    if (const std::optional<std::string> mod = toNarrow(archive.stem())) {
        // In C++20 u8string() holds char8_t, so its bytes are copied into a plain string, which
        // keeps them as UTF-8.
        const std::u8string name = archive.filename().u8string();
        recordModOrigin(fs::path(kModsRoot), *mod, std::string(name.begin(), name.end()), todayUtc());
    }
    return outcome;
}

}  // namespace qk

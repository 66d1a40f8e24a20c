#include "mods/import/archive_importer.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <vector>

#include "base/paths.h"
#include "mods/mod_names.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"
#include "platform/write_probe.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

ArchiveImporter* gImporter = nullptr;

}  // namespace

ArchiveImporter* ArchiveImporter::instance() noexcept {
    return gImporter;
}

void ArchiveImporter::create() {
    if (!gImporter) gImporter = new ArchiveImporter();
}

void ArchiveImporter::destroy() noexcept {
    delete gImporter;
    gImporter = nullptr;
}

void ArchiveImporter::close() noexcept {
    if (open_) reader_->close();
    reader_ = &zip_;
    open_ = false;
}

template <typename Log>
void ArchiveImporter::logOnce(const fs::path& key, Log&& log) {
    if (reported_.insert(key).second) log();
}

void ArchiveImporter::scanArchives() noexcept {
    try {
        held_.clear();
        const fs::path root(kModsRoot);
        // The whole listing comes first: folders made and archives deleted below must not disturb it.
        std::vector<fs::path> archives;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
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
                logOnce(name, [&] {
                    const std::string extension(archiveExtension(format));
                    fs::path renamed = name;
                    renamed.replace_extension(extension);
                    spdlog::warn(
                        "{} is not unpacked: only names ending in \"{}\" in small letters are. "
                        "Rename it to {} to install it.",
                        printablePath(name), extension, printablePath(renamed));
                });
            } else if (isSplitArchivePart(name)) {
                logOnce(name, [&] {
                    spdlog::warn(
                        "{} is not unpacked: it is one part of an archive split into several files. Join "
                        "the parts into one archive to install it.",
                        printablePath(name));
                });
            }
        }
        if (ec) {
            spdlog::error("Failed to list {} for archives: {}", kModsRoot, ec.message());
            return;
        }

        for (const fs::path& archive : archives) {
            const std::string name = printablePath(archive);
            if (heldByAnotherProgram(root / archive)) {
                // A copy still being written would unpack half an archive.
                spdlog::info("{} archive is still being written; it is unpacked once it is complete", name);
                held_.push_back(archive);
                continue;
            }
            Outcome outcome = Outcome::notProcessed;
            try {
                // The archive's own path, so that a file of the same name in the working directory is never
                // taken in its place.
                outcome = unpackArchive(root / archive);
            } catch (const std::exception& error) {
                close();
                spdlog::error("Failed to unpack {}: {}", name, printable(error.what()));
            }
            if (outcome == Outcome::kept) continue;
            if (outcome == Outcome::notProcessed) {
                spdlog::warn("{} archive could not be processed", name);
                continue;
            }
            if (unwritten_ > 0) {
                // Deleting the archive now would lose the files that never reached the disk for good.
                spdlog::warn(
                    "{} archive kept: {} of its files were not unpacked (first: {}); it is unpacked again at "
                    "the next reload, and files already there are not written again",
                    name, unwritten_, firstUnwritten_);
                continue;
            }
            spdlog::info("{} archive successfully unpacked", name);
            if (fs::remove(root / archive, ec))
                spdlog::info("{} archive successfully deleted", name);
            else
                spdlog::error("Failed to delete archive {}: {}", name,
                              ec ? ec.message() : std::string("the file is gone"));
        }
    } catch (const std::exception& error) {
        close();
        spdlog::error("Archive scan failed: {}", printable(error.what()));
    }
}

bool ArchiveImporter::unpack(std::string_view name) {
    auto given = pathFromNarrow(name);
    if (!given) {
        spdlog::warn("Couldn't open the archive: {}", printable(name));
        return false;
    }
    if (fs::exists(*given)) return unpackArchive(*given) == Outcome::unpacked;
    fs::path archive = fs::path(kModsRoot) / *given;
    if (archiveFormat(archive) == ArchiveFormat::none) archive.replace_extension(".zip");
    return unpackArchive(archive) == Outcome::unpacked;
}

// The mod folder is named after the archive, so the rules for mod folder names, and the names the system
// keeps for itself, are applied before anything is written: an archive whose folder would never load, or
// would break the settings or the log, stays as it is.
bool ArchiveImporter::refusedByName(const fs::path& archive) {
    const fs::path stem = archive.stem();
    const std::string name = printablePath(archive.filename());
    const std::string folder = printablePath(stem);
    if (containsCyrillic(stem.native())) {
        logOnce(archive, [&] {
            spdlog::warn(
                "{} archive kept: Cyrillic in name, and a mod folder \"{}\" would not load. Rename the "
                "archive to English to load.",
                name, folder);
        });
        return true;
    }
    auto narrow = toNarrow(stem);
    if (!narrow || !isValidUtf8(*narrow)) {
        logOnce(archive, [&] {
            spdlog::warn(
                "{} archive kept: unsupported characters in name, which the mod list cannot save. "
                "Rename the archive to English to load.",
                name);
        });
        return true;
    }
    if (isDeviceName(stem.native())) {
        logOnce(archive, [&] {
            spdlog::warn(
                "{} archive kept: \"{}\" is a Windows device name, not a folder name. Rename the "
                "archive to load.",
                name, folder);
        });
        return true;
    }
    if (isOwnFileName(stem.native())) {
        logOnce(archive, [&] {
            spdlog::warn(
                "{} archive kept: a mod folder \"{}\" would take the place of QuendaKit's own files "
                "(settings and log). Rename the archive to load.",
                name, folder);
        });
        return true;
    }
    return false;
}

bool ArchiveImporter::refusedByLayout(const std::string& logName, ArchiveFormat format) {
    if (format != ArchiveFormat::zip) {
        // The other formats' entries are read as one stream in order, so none can share another's data;
        // what a volume of a split archive holds goes on in files that are not read.
        if (format == ArchiveFormat::rar && rar_.isVolume()) {
            spdlog::warn(
                "{} archive kept: it is one volume of an archive split into several files; join them "
                "into one archive to install it; nothing was unpacked",
                logName);
            return true;
        }
        return false;
    }
    const ZipLayout layout = zip_.layout();
    if (layout.status != LayoutStatus::read) {
        spdlog::warn("{} archive kept: its directory {}; nothing was unpacked", logName,
                     layout.status == LayoutStatus::ambiguous ? "can be read in more than one way"
                                                              : "could not be checked");
        return true;
    }
    if (auto shared = findSharedData(layout.entries)) {
        // Entries that share stored data unpack to many times what the archive holds: a zip bomb.
        spdlog::warn(
            "{} archive kept: its entries {} and {} share stored data, as in a zip bomb; nothing "
            "was unpacked",
            logName, printable(reader_->entryName(shared->first)),
            printable(reader_->entryName(shared->second)));
        return true;
    }
    return false;
}

ArchiveImporter::Outcome ArchiveImporter::unpackArchive(const fs::path& archive) {
    close();
    unwritten_ = 0;
    firstUnwritten_.clear();
    const std::string logName = printablePath(archive.filename());
    if (!namesOwnFolder(archive.stem().native())) {
        spdlog::warn("Couldn't open the archive: {} (its name gives no folder of its own)",
                     printablePath(archive));
        return Outcome::notProcessed;
    }
    if (refusedByName(archive)) return Outcome::kept;
    // A name without one of the archive extensions (unpack() given any path) is read as a zip archive.
    const ArchiveFormat format = archiveFormat(archive);
    reader_ = format == ArchiveFormat::sevenZip ? static_cast<EntryReader*>(&sevenZip_)
              : format == ArchiveFormat::rar    ? static_cast<EntryReader*>(&rar_)
                                                : static_cast<EntryReader*>(&zip_);
    if (!reader_->open(archive)) {
        reader_ = &zip_;
        spdlog::warn("Couldn't open the archive: {}", printablePath(archive));
        return Outcome::notProcessed;
    }
    open_ = true;
    if (refusedByLayout(logName, format)) {
        close();
        return Outcome::kept;
    }
    const fs::path modFolder = fs::path(kModsRoot) / archive.stem();

    const DataFolder data = dataFolder();
    if (data.path.empty()) {
        spdlog::warn("No folder starting with 'Data' was found in the archive.");
        close();
        return Outcome::notProcessed;
    }
    const std::string prefix = data.path.substr(0, data.prefixLength);

    std::error_code ec;
    const fs::file_status folderStatus = fs::status(modFolder, ec);
    if (fs::exists(folderStatus) && !fs::is_directory(folderStatus)) {
        spdlog::warn(
            "{} archive kept: {} is a file, where its mod folder must go. Move the file away to "
            "unpack the archive.",
            logName, printablePath(modFolder));
        close();
        return Outcome::kept;
    }

    // The directory's sizes, checked before anything is written; extractToFile holds every entry to its own.
    std::uint64_t total = 0;
    std::string relative;
    for (std::uint64_t i = 0, n = reader_->entryCount(); i < n; ++i) {
        if (!selectEntry(reader_->entryName(i), prefix, relative)) continue;
        const std::uint64_t size = reader_->declaredSize(i);
        total = size > kMaxUnpackedSize - total ? kMaxUnpackedSize + 1 : total + size;
        if (total > kMaxUnpackedSize) {
            spdlog::warn(
                "{} archive kept: it would unpack to more than {} GiB, far more than any mod; "
                "nothing was unpacked",
                logName, kMaxUnpackedSize >> 30);
            close();
            return Outcome::kept;
        }
    }

    if (progress_) progress_->begin(printablePath(archive.filename()), total);
    extractEntries(modFolder, prefix);
    if (progress_) progress_->end();
    close();
    return Outcome::unpacked;
}

void ArchiveImporter::noteUnwritten(std::string_view entry, const std::string& why) {
    spdlog::warn("Couldn't extract the file: {} ({})", printable(entry), why);
    if (unwritten_++ == 0) firstUnwritten_ = printable(entry) + ": " + why;
}

void ArchiveImporter::extractEntries(const fs::path& modFolder, std::string_view prefix) {
    const std::uint64_t count = reader_->entryCount();
    fs::path lastParent;
    std::string relative;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view entry = reader_->entryName(i);
        if (!selectEntry(entry, prefix, relative)) continue;
        if (leavesModFolder(relative)) {
            // Said aloud: a mod missing a file it shipped is otherwise a puzzle for the player.
            spdlog::warn("Skipped archive entry {}: it would be written outside the mod folder",
                         printable(entry));
            continue;
        }
        // Both separators split components, also where the file system knows only '/'.
        for (char& c : relative)
            if (c == '\\') c = '/';
        auto relativePath = pathFromNarrow(relative);
        if (!relativePath || !reader_->nameIsExact(i)) {
            noteUnwritten(entry, "its name has no form in the system code page");
            continue;
        }
        std::string device;
        for (const fs::path& part : *relativePath)
            if (isDeviceName(part.native())) {
                device = printablePath(part);
                break;
            }
        if (!device.empty()) {
            // Windows opens the device itself under such a name: the file would never reach the disk.
            noteUnwritten(entry, "\"" + device + "\" is a Windows device name");
            continue;
        }
        const fs::path out = modFolder / *relativePath;
        std::error_code ec;
        if (reader_->isDirectory(i)) {
            fs::create_directories(out, ec);
            if (ec) noteUnwritten(entry, "its folder could not be created: " + ec.message());
            continue;
        }
        fs::path parent = out.parent_path();
        if (parent != lastParent) {
            fs::create_directories(parent, ec);
            if (ec) {
                noteUnwritten(entry, "its folder could not be created: " + ec.message());
                continue;
            }
            lastParent = std::move(parent);
        }
        switch (reader_->extractToFile(i, out)) {
            case ExtractResult::extracted:
            case ExtractResult::alreadyThere:
                break;
            case ExtractResult::notWritten:
                noteUnwritten(entry, "the file could not be written");
                break;
            case ExtractResult::entryUnreadable:
                noteUnwritten(entry, "its data in the archive is damaged, encrypted or longer than stated");
                break;
            case ExtractResult::notAFile:
                noteUnwritten(entry, "it is a link or a device, and links are not followed");
                break;
        }
    }
}

DataFolder ArchiveImporter::dataFolder() const {
    std::vector<ArchiveEntryName> entries(reader_->entryCount());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {reader_->entryName(i), reader_->isDirectory(i)};
    return chooseDataFolder(entries);
}

std::string ArchiveImporter::findDataFolder() const {
    if (!open_) return {};
    return dataFolder().path;
}

}  // namespace qk

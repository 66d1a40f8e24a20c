#include "mods/archive_importer.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <vector>

#include "platform/narrow_text.h"
#include "settings/config.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

ArchiveImporter* gImporter = nullptr;

constexpr std::string_view kData = "Data";

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// An entry name that would land outside the mod folder: rooted, with a drive, or climbing with "..".
bool leavesModFolder(std::string_view relative) {
    if (!relative.empty() && isSeparator(relative.front())) return true;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end])) ++end;
        std::string_view part = relative.substr(start, end - start);
        // Windows drops trailing dots and spaces from a name, so ".. " and "..." climb like "..".
        if (part.find_first_not_of(". ") == std::string_view::npos &&
            part.find("..") != std::string_view::npos)
            return true;
        // A drive ("C:x") or, further in, a stream or a device path: Wine even turns a folder named "C:" into
        // the drive itself, which the index walk would then descend into.
        if (part.find(':') != std::string_view::npos) return true;
        start = end + 1;
    }
    return false;
}

// "...zip" has the stem "..", and Windows drops trailing dots and spaces from "... .zip" until nothing is
// left: such a stem names the mods root or the game's own folder, not a mod folder of its own.
bool namesOwnFolder(std::basic_string_view<fs::path::value_type> stem) {
    for (auto c : stem)
        if (c != '.' && c != ' ') return true;
    return false;
}

// The archive's own extension rule: exactly ".zip", and a name whose only dot leads has none.
bool hasZipExtension(const fs::path& path) {
    return path.extension() == ".zip";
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
    gImporter = nullptr;
}

void ArchiveImporter::close() noexcept {
    if (open_) reader_.close();
    open_ = false;
}

void ArchiveImporter::scanArchives() noexcept {
    try {
        const fs::path root(kModsRoot);
        // The whole listing comes first: folders made and archives deleted below must not disturb it.
        std::vector<fs::path> archives;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            const bool regular = it->is_regular_file(statusError);
            if (statusError) {
                spdlog::warn("Archive scan skipped {}: {}", toNarrowLossy(it->path()), statusError.message());
                continue;
            }
            if (regular && hasZipExtension(it->path())) archives.push_back(it->path().filename());
        }
        if (ec) {
            spdlog::error("Failed to list {} for archives: {}", kModsRoot, ec.message());
            return;
        }

        for (const fs::path& archive : archives) {
            auto name = toNarrow(archive);
            if (!name) {
                spdlog::warn(
                    "{} archive could not be processed: its name has no form in the system code page",
                    toNarrowLossy(archive));
                continue;
            }
            bool unpacked = false;
            try {
                // The archive's own path, so that a file of the same name in the working directory is never
                // taken in its place.
                unpacked = unpackArchive(root / archive);
            } catch (const std::exception& error) {
                close();
                spdlog::error("Failed to unpack {}: {}", *name, error.what());
            }
            if (!unpacked) {
                spdlog::warn("{} archive could not be processed", *name);
                continue;
            }
            if (unwritten_ > 0) {
                // A full disk or a locked file: deleting the archive now would lose the mod for good.
                spdlog::warn(
                    "{} archive kept: {} of its files could not be written; it is unpacked again at the "
                    "next reload",
                    *name, unwritten_);
                continue;
            }
            spdlog::info("{} archive successfully unpacked", *name);
            if (fs::remove(root / archive, ec))
                spdlog::info("{} archive successfully deleted", *name);
            else
                spdlog::error("Failed to delete archive {}: {}", *name,
                              ec ? ec.message() : std::string("the file is gone"));
        }
    } catch (const std::exception& error) {
        close();
        spdlog::error("Archive scan failed: {}", error.what());
    }
}

bool ArchiveImporter::unpack(std::string_view name) {
    auto given = pathFromNarrow(name);
    if (!given) {
        spdlog::warn("Couldn't open the archive: {}", name);
        return false;
    }
    if (fs::exists(*given)) return unpackArchive(*given);
    fs::path archive = fs::path(kModsRoot) / *given;
    if (!hasZipExtension(archive)) archive.replace_extension(".zip");
    return unpackArchive(archive);
}

bool ArchiveImporter::unpackArchive(const fs::path& archive) {
    close();
    unwritten_ = 0;
    if (!namesOwnFolder(archive.stem().native())) {
        spdlog::warn("Couldn't open the archive: {} (its name gives no folder of its own)",
                     toNarrowLossy(archive));
        return false;
    }
    if (!reader_.open(archive)) {
        spdlog::warn("Couldn't open the archive: {}", toNarrowLossy(archive));
        return false;
    }
    open_ = true;
    const fs::path modFolder = fs::path(kModsRoot) / archive.stem();

    const std::string dataFolder = findDataFolder();
    if (dataFolder.empty()) {
        spdlog::warn("No folder starting with 'Data' was found in the archive.");
        close();
        return false;
    }
    std::string_view prefix;
    const std::size_t at = dataFolder.find(kData);
    if (dataFolder.size() >= kData.size() && at != std::string::npos && at > 0)
        prefix = std::string_view(dataFolder).substr(0, at);

    extractEntries(modFolder, prefix);
    close();
    return true;
}

void ArchiveImporter::extractEntries(const fs::path& modFolder, std::string_view prefix) {
    const std::uint64_t count = reader_.entryCount();
    fs::path lastParent;
    std::string relative;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view entry = reader_.entryName(i);
        if (entry.empty()) continue;
        if (!prefix.empty()) {
            if (!entry.starts_with(prefix)) continue;
            relative.assign(entry.substr(prefix.size()));
        } else {
            const bool selected =
                entry.starts_with(kData) || (entry.size() >= 5 && entry.find("/Data") != entry.npos);
            if (!selected) continue;
            relative.assign(entry);
        }
        if (leavesModFolder(relative)) {
            // Said aloud: a mod missing a file it shipped is otherwise a puzzle for the player.
            spdlog::warn("Skipped archive entry {}: it would be written outside the mod folder", entry);
            continue;
        }
        // Both separators split components, also where the file system knows only '/'.
        for (char& c : relative)
            if (c == '\\') c = '/';
        auto relativePath = pathFromNarrow(relative);
        if (!relativePath) {
            spdlog::warn("Couldn't extract the file: {}", entry);
            continue;
        }
        const fs::path out = modFolder / *relativePath;
        std::error_code ec;
        if (reader_.isDirectory(i)) {
            fs::create_directories(out, ec);
            if (ec) spdlog::warn("Couldn't extract the file: {}", entry);
            continue;
        }
        fs::path parent = out.parent_path();
        if (parent != lastParent) {
            fs::create_directories(parent, ec);
            if (ec) {
                spdlog::warn("Couldn't extract the file: {}", entry);
                continue;
            }
            lastParent = std::move(parent);
        }
        const ExtractResult result = reader_.extractToFile(i, out);
        if (result == ExtractResult::extracted) continue;
        spdlog::warn("Couldn't extract the file: {}", entry);
        if (result == ExtractResult::notWritten) ++unwritten_;
    }
}

std::string ArchiveImporter::findDataFolder() const {
    if (!open_) return {};
    const std::uint64_t count = reader_.entryCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view entry = reader_.entryName(i);
        std::size_t start = 0;
        while (start <= entry.size()) {
            std::size_t slash = entry.find('/', start);
            std::size_t end = slash == entry.npos ? entry.size() : slash;
            if (end - start >= kData.size() && entry.substr(start, kData.size()) == kData)
                return std::string(slash == entry.npos ? entry : entry.substr(0, slash + 1));
            if (slash == entry.npos) break;
            start = slash + 1;
        }
    }
    return {};
}

}  // namespace qk

#pragma once
// Turns .zip archives dropped into the mods root into mod folders: the archive's game-data part (the
// folder whose name begins with "Data", and what lies beside it when it is nested) goes into a folder
// named after the archive, and the archive is deleted once it has been unpacked.
#include <filesystem>
#include <string>
#include <string_view>

#include "mods/zip_reader.h"

namespace qk {

/// Unpacks archives, one at a time. One per process (see instance()).
class ArchiveImporter {
public:
    ArchiveImporter() = default;
    /// Closes an archive left open.
    ~ArchiveImporter() { close(); }
    ArchiveImporter(const ArchiveImporter&) = delete;
    ArchiveImporter& operator=(const ArchiveImporter&) = delete;

    /// The process-wide instance, or null before create() / after destroy().
    [[nodiscard]] static ArchiveImporter* instance() noexcept;
    /// Creates the process-wide instance if there is none yet.
    static void create();
    /// Destroys the process-wide instance; nothing when there is none.
    static void destroy() noexcept;

    /// Unpacks every .zip archive lying directly in the mods root and deletes those that were unpacked.
    /// Archives that cannot be processed stay where they are. Logs every outcome; never throws.
    void scanArchives() noexcept;

    /// Extracts one archive's Data part into its mod folder. `name` is a path to the archive or a name
    /// inside the mods root (".zip" added when missing). True when the archive opened and had a Data
    /// folder, even if single entries could not be written.
    [[nodiscard]] bool unpack(std::string_view name);

    /// The Data folder path of the open archive (see the import rules), or empty text.
    [[nodiscard]] std::string findDataFolder() const;

    /// Releases the open archive, if any.
    void close() noexcept;

private:
    [[nodiscard]] bool unpackArchive(const std::filesystem::path& archive);
    void extractEntries(const std::filesystem::path& modFolder, std::string_view prefix);

    ZipReader reader_;
    bool open_ = false;
    // Entries of the last archive that could not be written to disk (as opposed to unreadable ones).
    std::size_t unwritten_ = 0;
};

}  // namespace qk

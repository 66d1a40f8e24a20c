#pragma once
// The settings document: the interface language and the saved mod list, read once from
// quendakit/settings.json at start-up and written back whenever a setting changes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "settings/mod_entry.h"

namespace qk {

/// The settings document. One per process (see instance()); used by one thread at a time.
/// No operation throws: wrong kinds in the file fall back to defaults with a warning.
class Config {
public:
    /// Creates the mods root when missing and loads the settings file.
    Config();
    /// Saves once more (unless the document is empty).
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    /// The process-wide instance, or null before create() / after destroy().
    [[nodiscard]] static Config* instance() noexcept;
    /// Creates the process-wide instance if there is none yet.
    static void create();
    /// Destroys the process-wide instance (which saves); nothing when there is none.
    static void destroy() noexcept;

    /// The language id stored under "language" (integers keep their low 32 bits, floats are truncated,
    /// booleans give 0/1), or 1 when there is none or it is not a number.
    [[nodiscard]] std::int32_t getLanguage() const;
    /// Stores the language id and saves.
    void setLanguage(std::int32_t language);
    /// The saved mod list. An element without a text "name" is skipped. "enabled" is true or false; the
    /// plain hand-written forms 1/0, 1.0/0.0 and the texts "true"/"false", "1"/"0", "yes"/"no", "on"/"off"
    /// (any letter case, blanks around ignored) are read as they say; anything else, or no "enabled" at
    /// all, leaves the mod switched off, so a mod the player may have switched off is never served.
    [[nodiscard]] ModList getMods() const;
    /// Replaces the saved mod list and saves.
    void setMods(const ModList& mods);
    /// Writes the document (nothing when it is empty). Logs the outcome; never throws. A save that fails
    /// leaves the file behind the document until a later save succeeds.
    void save() noexcept;
    /// Saves when an earlier save failed, so the file catches up without waiting for the next change.
    void saveIfBehind() noexcept;
    /// True while the file on disk lacks changes that a failed save could not write.
    [[nodiscard]] bool behind() const noexcept { return behind_; }

    /// The document as it stands in memory.
    [[nodiscard]] const nlohmann::json& document() const noexcept;

    /// Where the settings file lives.
    [[nodiscard]] static std::filesystem::path settingsPath();
    /// Where an unreadable settings file is kept before the first save replaces it.
    [[nodiscard]] static std::filesystem::path backupPath();

private:
    void load();
    void keepBackupOnce() noexcept;
    bool writeFile(const std::string& text);
    nlohmann::json& objectForUpdate();

    // Held by pointer so that the modules which include this header do not compile the JSON library; never
    // null.
    std::unique_ptr<nlohmann::json> document_;
    // Set when the file on disk holds something the next save would drop or change (text that does not
    // parse, a top level that is not an object, a key written twice, saved mods that cannot be read as
    // written): the first save copies it aside before replacing it.
    bool backupPending_ = false;
    // Set when a save failed: the file lacks changes the document holds.
    bool behind_ = false;
    // The file a link at the settings path leads to, once it has been told in the log.
    std::filesystem::path reportedLinkTarget_;
    bool reportedHardLinks_ = false;
};

/// The written form of a document: indent 4, keys in byte order, UTF-8, CR LF line ends, no line end after
/// the last brace. Throws the JSON library's type error for strings that are not valid UTF-8.
[[nodiscard]] std::string serializeSettings(const nlohmann::json& document);

}  // namespace qk

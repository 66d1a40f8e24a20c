#pragma once
// The settings document: the interface language and the saved mod list, read once from
// quendakit/settings.json at start-up and written back whenever a setting changes, by a writer thread of
// its own: the thread that changes a setting (the game's render thread) never waits for the disk.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/latest_text_writer.h"
#include "settings/mod_entry.h"

namespace qk {

/// The settings document. One per process (see instance()); any thread may call it: the mod list is saved
/// from a thread of the mod manager's while the window's thread saves the language. document() is for one
/// thread at a time. No operation throws: wrong kinds in the file fall back to
/// defaults with a warning.
class Config {
public:
    /// Creates the mods root when missing, loads the settings file and starts the writer, which tries a
    /// failed save again by itself as `retry` says.
    explicit Config(RetryPolicy retry = {});
    /// Saves once more (unless the document is empty) and lets the writer finish what is unwritten.
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    /// The process-wide instance, or null before create() / after destroy().
    [[nodiscard]] static Config* instance() noexcept;
    /// Creates the process-wide instance if there is none yet.
    static void create(RetryPolicy retry = {});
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
    /// Hands the document's written form to the writer (nothing when it is empty); returns before it is on
    /// disk. The writer logs the outcome; never throws. A save that fails leaves the file behind the
    /// document until a later save succeeds.
    void save() noexcept;
    /// Saves when an earlier save failed, so the file catches up without waiting for the next change.
    void saveIfBehind() noexcept;
    /// True while the file on disk lacks changes that a failed save could not write.
    [[nodiscard]] bool behind() const noexcept { return unwritable_.load() || writeFailed_.load(); }
    /// Writes what is unwritten now (a failed save too, without waiting for its retry) and waits at most
    /// `limit` for it: for the game's exit. True when the file holds every save handed over.
    bool flush(std::chrono::milliseconds limit) noexcept;
    /// Waits at most `limit` until every save handed over is on disk (true), or a failed one has no retry
    /// left; starts no write of its own.
    bool waitWritten(std::chrono::milliseconds limit) noexcept;

    /// The document as it stands in memory.
    [[nodiscard]] const nlohmann::json& document() const noexcept;

    /// Where the settings file lives.
    [[nodiscard]] static std::filesystem::path settingsPath();
    /// Where an unreadable settings file is kept before the first save replaces it.
    [[nodiscard]] static std::filesystem::path backupPath();

private:
    void load();
    nlohmann::json& objectForUpdate();
    // The writer's side, on its thread only: the members marked so, and the atomics.
    bool writeOut(const std::string& text) noexcept;
    void saveLocked() noexcept;  // documentLock_ is held
    void keepBackupOnce() noexcept;
    bool writeFile(const std::string& text);

    // Held by pointer so that the modules which include this header do not compile the JSON library; never
    // null.
    std::unique_ptr<nlohmann::json> document_;
    // Held to change or read the document and to put it in its written form, never across a write.
    mutable std::mutex documentLock_;
    // Set when the document could not be put in its written form: the file lacks its changes.
    std::atomic<bool> unwritable_{false};
    // Set by the document's thread when a save after such a failure is handed over, for the writer to tell
    // that the file has caught up.
    std::atomic<bool> catchUpToTell_{false};

    // Writer thread only (set at load, before any save is handed over): the file on disk holds something the
    // next save would drop or change (text that does not parse, a top level that is not an object, a key
    // written twice, saved mods that cannot be read as written): the first save copies it aside before
    // replacing it.
    bool backupPending_ = false;
    // Writer thread only: the file a link at the settings path leads to, once it has been told in the log.
    std::filesystem::path reportedLinkTarget_;
    bool reportedHardLinks_ = false;
    // Set by the writer when a write failed: the file lacks changes the document holds.
    std::atomic<bool> writeFailed_{false};

    // Last: it stops, finishing what is unwritten, before the members its writes use go.
    LatestTextWriter writer_;
};

/// The written form of a document: indent 4, keys in byte order, UTF-8, CR LF line ends, no line end after
/// the last brace. Throws the JSON library's type error for strings that are not valid UTF-8.
[[nodiscard]] std::string serializeSettings(const nlohmann::json& document);

}  // namespace qk

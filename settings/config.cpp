#include "settings/config.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/atomic_file.h"
#include "platform/log_text.h"

namespace qk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Read by the thread that ends the process, to finish the saves first.
std::atomic<Config*> gConfig{nullptr};

// Keeps the lower 32 bits, read as signed, the way a 64-bit id narrows on every platform we run on.
std::int32_t low32(std::uint64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Truncates toward zero; values beyond the 32-bit range saturate instead of being undefined behaviour.
std::int32_t truncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Deeper than any settings file we write (three levels) and far below what the game's render thread can
// afford: the JSON library writes and copies documents recursively, so a file nested a hundred thousand
// levels deep would overflow the stack at the first save.
constexpr std::size_t kMaxNesting = 256;

// At most this many keys written twice are named in the log; one is enough to keep the file aside.
constexpr std::size_t kMaxDuplicatesReported = 8;

// The library's own document builder, refusing nesting beyond kMaxNesting and noting keys written twice in
// one object (the library keeps the last one and drops the others without a word). Errors of the text
// itself are thrown as the library throws them.
class SettingsReader : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit SettingsReader(json& result) : json_sax_dom_parser(result, true) {}

    bool start_object(std::size_t elements) {
        if (!enter()) return false;
        keys_.emplace_back();
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object() {
        keys_.pop_back();
        return leave() && json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_array() { return leave() && json_sax_dom_parser::end_array(); }
    bool key(std::string& name) {
        if (!keys_.back().insert(name).second) {
            ++duplicates_;
            if (duplicateNames_.size() < kMaxDuplicatesReported) duplicateNames_.push_back(name);
        }
        return json_sax_dom_parser::key(name);
    }

    [[nodiscard]] bool tooDeep() const noexcept { return tooDeep_; }
    [[nodiscard]] std::size_t duplicates() const noexcept { return duplicates_; }
    [[nodiscard]] const std::vector<std::string>& duplicateNames() const noexcept { return duplicateNames_; }

private:
    bool enter() {
        tooDeep_ = ++depth_ > kMaxNesting;
        return !tooDeep_;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    std::vector<std::set<std::string>> keys_;  // the keys of each object being read, innermost last
    std::size_t duplicates_ = 0;
    std::vector<std::string> duplicateNames_;
};

// A value from the file as a log line shows it: its JSON text, cut short, control characters escaped.
std::string shown(const json& value) {
    constexpr std::size_t kMaxShown = 60;
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kMaxShown) {
        std::size_t cut = kMaxShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        text.resize(cut);
        text += "...";
    }
    return printable(text);
}

// A system error's text for a log line: Windows ends its messages with a line break of its own.
std::string cause(const std::error_code& error) {
    std::string text = error.message();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return printable(text);
}

// What a hand-written "enabled" plainly says; nothing when its intent is not plain.
std::optional<bool> plainSwitch(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: {
            const double number = value.get<double>();
            if (number == 0) return false;
            if (number == 1) return true;
            return std::nullopt;
        }
        case json::value_t::string: {
            std::string text = value.get<std::string>();
            const auto first = text.find_first_not_of(" \t");
            const auto last = text.find_last_not_of(" \t");
            text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
            for (char& c : text)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
            if (text == "false" || text == "0" || text == "no" || text == "off") return false;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

struct SavedMods {
    ModList mods;
    bool lossy = false;  // the next setMods would drop or change something the file holds
};

// A hand-edited list may hold thousands of entries that all go wrong the same way; the first ones tell.
constexpr std::size_t kMaxEntryWarnings = 50;

// The saved mod list as the document holds it; with `report`, a warning for each entry not read as written.
SavedMods readSavedMods(const json& document, bool report) {
    SavedMods saved;
    if (!document.is_object()) return saved;
    auto it = document.find("mods");
    if (it == document.end()) return saved;
    if (!it->is_array()) {
        if (report) spdlog::warn("settings.json: \"mods\" is not a list, no saved mods used: {}", shown(*it));
        saved.lossy = true;
        return saved;
    }
    saved.mods.reserve(it->size());
    std::size_t position = 0;
    std::size_t unread = 0;  // entries not read as written
    for (const json& element : *it) {
        ++position;
        const bool named = report && unread < kMaxEntryWarnings;
        bool asWritten = true;
        // One more thing of this entry that is not read as written; true when the log is to name it.
        auto say = [&] {
            asWritten = false;
            return named;
        };
        auto name = element.is_object() ? element.find("name") : element.end();
        if (!element.is_object() || name == element.end() || !name->is_string()) {
            if (say())
                spdlog::warn("settings.json: skipped saved mod number {}, it has no text \"name\": {}",
                             position, shown(element));
            ++unread;
            saved.lossy = true;
            continue;
        }
        ModEntry mod{name->get<std::string>(), false};
        auto enabled = element.find("enabled");
        if (enabled == element.end()) {
            if (say())
                spdlog::warn("settings.json: saved mod \"{}\" has no \"enabled\", it stays switched off",
                             printable(mod.name));
        } else if (auto plain = plainSwitch(*enabled)) {
            mod.enabled = *plain;
            if (!enabled->is_boolean()) {
                if (say())
                    spdlog::warn("settings.json: saved mod \"{}\" has \"enabled\": {}, read as switched {}",
                                 printable(mod.name), shown(*enabled), mod.enabled ? "on" : "off");
            }
        } else {
            if (say())
                spdlog::warn(
                    "settings.json: saved mod \"{}\" has \"enabled\": {}, which is neither true nor false, "
                    "it stays switched off",
                    printable(mod.name), shown(*enabled));
        }
        const std::size_t known = 1 + (enabled == element.end() ? 0 : 1);
        if (element.size() > known) {
            if (say())
                spdlog::warn(
                    "settings.json: saved mod \"{}\" holds more than \"name\" and \"enabled\", "
                    "the next save of the list drops the rest",
                    printable(mod.name));
        }
        saved.mods.push_back(std::move(mod));
        if (!asWritten) {
            ++unread;
            saved.lossy = true;
        }
    }
    if (report && unread > kMaxEntryWarnings)
        spdlog::warn("settings.json: {} more saved mods were not read as written",
                     unread - kMaxEntryWarnings);
    return saved;
}

}  // namespace

fs::path Config::settingsPath() {
    return fs::path(kModsRoot) / kSettingsName;
}

fs::path Config::backupPath() {
    return fs::path(kModsRoot) / kSettingsBackupName;
}

Config::Config(RetryPolicy retry)
    : document_(std::make_unique<json>()),
      writer_([this](const std::string& text) { return writeOut(text); }, retry) {
    try {
        load();
    } catch (const std::exception& error) {
        // A file that cannot be read as settings is treated like one that does not parse: defaults now,
        // and the file is kept aside before anything replaces it.
        spdlog::error("Failed to load settings.json: {}", printable(error.what()));
        *document_ = json::object();
        backupPending_ = true;
    }
}

Config::~Config() {
    save();
    writer_.stop();
}

Config* Config::instance() noexcept {
    return gConfig.load();
}

void Config::create(RetryPolicy retry) {
    if (!gConfig.load()) gConfig.store(new Config(retry));
}

void Config::destroy() noexcept {
    delete gConfig.exchange(nullptr);
}

void Config::load() {
    *document_ = nullptr;

    std::error_code ec;
    const fs::path root(kModsRoot);
    if (!fs::exists(root, ec)) {
        if (ec) {
            spdlog::error("Failed to check the {} folder: {}", kModsRoot, cause(ec));
        } else if (!fs::create_directory(root, ec) && ec) {
            spdlog::error("Failed to create the {} folder: {}", kModsRoot, cause(ec));
        }
    }

    const fs::path file = settingsPath();
    bool present = fs::exists(file, ec);
    if (ec) {
        spdlog::error("Failed to open settings.json");
        spdlog::error("Cause: {}", cause(ec));
        backupPending_ = true;
        return;
    }
    if (!present) {
        spdlog::warn("settings.json not found, using default config");
        *document_ = json::object();
        return;
    }

    std::ifstream stream(file);
    if (!stream.is_open()) {
        spdlog::error("Failed to open settings.json");
        // Held by another program (a sync client, an editor) or kept from us: the player's order and switches
        // are in there, and the first save would replace them with a list rebuilt from the folders alone.
        backupPending_ = true;
        return;
    }
    try {
        // Not strict: reading stops after the first complete value. Neither comments nor trailing commas.
        json parsed;
        SettingsReader reader(parsed);
        json::sax_parse(stream, &reader, nlohmann::detail::input_format_t::json, false, false);
        if (reader.tooDeep()) {
            spdlog::error("JSON parse error: nested deeper than {} levels", kMaxNesting);
            *document_ = json::object();
            backupPending_ = true;
            return;
        }
        *document_ = std::move(parsed);
        spdlog::info("Config loaded from settings.json");
        if (!document_->is_object() && !document_->is_null()) backupPending_ = true;
        for (const std::string& key : reader.duplicateNames())
            spdlog::warn(
                "settings.json: \"{}\" is written more than once in one object, only the last one is read",
                printable(key));
        if (reader.duplicates() > 0) backupPending_ = true;
        // Hand-written entries the list cannot hold as written: said once here, kept aside before a save.
        if (readSavedMods(*document_, true).lossy) backupPending_ = true;
    } catch (const json::parse_error& error) {
        spdlog::error("JSON parse error: {}", printable(error.what()));
        *document_ = json::object();
        backupPending_ = true;
    } catch (const json::out_of_range& error) {
        // The parser reports a number too large for a double this way; the file is as unusable as one
        // that does not parse.
        spdlog::error("JSON parse error: {}", printable(error.what()));
        *document_ = json::object();
        backupPending_ = true;
    }
}

std::int32_t Config::getLanguage() const {
    std::lock_guard<std::mutex> guard(documentLock_);
    if (!document_->is_object()) return 1;
    auto it = document_->find("language");
    if (it == document_->end()) return 1;
    switch (it->type()) {
        case json::value_t::number_integer:
            return low32(static_cast<std::uint64_t>(it->get<std::int64_t>()));
        case json::value_t::number_unsigned:
            return low32(it->get<std::uint64_t>());
        case json::value_t::number_float:
            return truncateToInt32(it->get<double>());
        case json::value_t::boolean:
            return it->get<bool>() ? 1 : 0;
        default:
            spdlog::warn("settings.json: \"language\" is not a number, using 1");
            return 1;
    }
}

ModList Config::getMods() const {
    std::lock_guard<std::mutex> guard(documentLock_);
    return readSavedMods(*document_, false).mods;
}

const json& Config::document() const noexcept {
    return *document_;
}

json& Config::objectForUpdate() {
    if (document_->is_null()) *document_ = json::object();
    if (!document_->is_object()) {
        // An array or a plain value at the top cannot hold settings; the file it came from is kept aside
        // by the save that follows.
        spdlog::warn("settings.json did not hold an object, starting a new one");
        *document_ = json::object();
    }
    return *document_;
}

void Config::setLanguage(std::int32_t language) {
    std::lock_guard<std::mutex> guard(documentLock_);
    objectForUpdate()["language"] = language;
    saveLocked();
}

void Config::setMods(const ModList& mods) {
    json list = json::array();
    for (const ModEntry& mod : mods) list.push_back(json{{"name", mod.name}, {"enabled", mod.enabled}});
    std::lock_guard<std::mutex> guard(documentLock_);
    objectForUpdate()["mods"] = std::move(list);
    saveLocked();
}

void Config::keepBackupOnce() noexcept {
    if (!backupPending_) return;
    std::error_code ec;
    if (!fs::exists(settingsPath(), ec)) {
        backupPending_ = false;
        return;
    }
    if (fs::copy_file(settingsPath(), backupPath(), fs::copy_options::overwrite_existing, ec)) {
        spdlog::info("Kept the previous settings.json as {}", backupPath().string());
        backupPending_ = false;
        return;
    }
    spdlog::error("Failed to keep the previous settings.json as {}: {}", backupPath().string(), cause(ec));
}

bool Config::writeFile(const std::string& text) {
    const FileSave result = writeFileSafely(settingsPath(), text);
    if (result.written != settingsPath() && result.written != reportedLinkTarget_) {
        spdlog::info("settings.json is a link, saving to the file it leads to: {}",
                     printablePath(result.written));
        reportedLinkTarget_ = result.written;
    }
    if (result.inPlace && result.replaceError) {
        spdlog::warn("settings.json could not be replaced ({}), writing it in place",
                     cause(result.replaceError));
    } else if (result.inPlace && !reportedHardLinks_) {
        spdlog::info(
            "settings.json has more than one name (hard links), writing it in place so all of them see it");
        reportedHardLinks_ = true;
    }
    if (!result.error) return true;
    spdlog::error("Error to save config!");
    spdlog::error("Cause: {}", cause(result.error));
    if (!result.keptCopy.empty())
        spdlog::error("settings.json may be incomplete, the whole new settings are in {}",
                      printablePath(result.keptCopy));
    return false;
}

void Config::save() noexcept {
    std::lock_guard<std::mutex> guard(documentLock_);
    saveLocked();
}

void Config::saveLocked() noexcept {
    try {
        if (document_->empty()) return;
        std::string text;
        try {
            text = serializeSettings(*document_);
        } catch (const json::exception& error) {
            spdlog::error("Error to save config!");
            spdlog::error("Cause: {}", printable(error.what()));
            unwritable_ = true;
            return;
        }
        if (unwritable_.exchange(false)) catchUpToTell_ = true;
        writer_.hand(std::move(text));
    } catch (...) {
        // Only a failed allocation gets here; the settings stay in memory for the next save.
        spdlog::error("Error to save config!");
        unwritable_ = true;
    }
}

void Config::saveIfBehind() noexcept {
    if (!behind()) return;
    std::lock_guard<std::mutex> guard(documentLock_);
    saveLocked();
}

bool Config::flush(std::chrono::milliseconds limit) noexcept {
    return writer_.writeNow(limit);
}

bool Config::waitWritten(std::chrono::milliseconds limit) noexcept {
    return writer_.waitWritten(limit);
}

bool Config::writeOut(const std::string& text) noexcept {
    try {
        keepBackupOnce();
        if (backupPending_) {
            // The old file could not be kept aside: replacing it would lose it.
            spdlog::error("Error to save config!");
            writeFailed_ = true;
            return false;
        }
        if (!writeFile(text)) {
            writeFailed_ = true;
            return false;
        }
        spdlog::info("Config saved to settings.json");
        const bool caughtUp = writeFailed_.exchange(false);
        if (catchUpToTell_.exchange(false) || caughtUp)
            spdlog::info("settings.json now holds the changes that earlier saves could not write");
        return true;
    } catch (...) {
        // Only a failed allocation gets here; the writer keeps the text for its next try.
        spdlog::error("Error to save config!");
        writeFailed_ = true;
        return false;
    }
}

std::string serializeSettings(const json& document) {
    std::string text = document.dump(4, ' ', false, json::error_handler_t::strict);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace qk

#include "settings/config.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <limits>

#include "platform/atomic_file.h"

namespace qk {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Config* gConfig = nullptr;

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

// The library's own document builder, refusing nesting beyond kMaxNesting. Errors of the text itself are
// thrown as the library throws them.
class DepthLimitedReader : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit DepthLimitedReader(json& result) : json_sax_dom_parser(result, true) {}

    bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
    bool end_object() { return leave() && json_sax_dom_parser::end_object(); }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_array() { return leave() && json_sax_dom_parser::end_array(); }

    [[nodiscard]] bool tooDeep() const noexcept { return tooDeep_; }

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
};

}  // namespace

fs::path Config::settingsPath() {
    return fs::path(kModsRoot) / "settings.json";
}

fs::path Config::backupPath() {
    return fs::path(kModsRoot) / "settings.json.bak";
}

Config::Config() {
    try {
        load();
    } catch (const std::exception& error) {
        // A file that cannot be read as settings is treated like one that does not parse: defaults now,
        // and the file is kept aside before anything replaces it.
        spdlog::error("Failed to load settings.json: {}", error.what());
        document_ = json::object();
        backupPending_ = true;
    }
}

Config::~Config() {
    save();
}

Config* Config::instance() noexcept {
    return gConfig;
}

void Config::create() {
    if (!gConfig) gConfig = new Config();
}

void Config::destroy() noexcept {
    delete gConfig;
    gConfig = nullptr;
}

void Config::load() {
    document_ = nullptr;

    std::error_code ec;
    const fs::path root(kModsRoot);
    if (!fs::exists(root, ec)) {
        if (ec) {
            spdlog::error("Failed to check the {} folder: {}", kModsRoot, ec.message());
        } else if (!fs::create_directory(root, ec) && ec) {
            spdlog::error("Failed to create the {} folder: {}", kModsRoot, ec.message());
        }
    }

    const fs::path file = settingsPath();
    bool present = fs::exists(file, ec);
    if (ec) {
        spdlog::error("Failed to open settings.json");
        spdlog::error("Cause: {}", ec.message());
        backupPending_ = true;
        return;
    }
    if (!present) {
        spdlog::warn("settings.json not found, using default config");
        document_ = json::object();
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
        DepthLimitedReader reader(parsed);
        json::sax_parse(stream, &reader, nlohmann::detail::input_format_t::json, false, false);
        if (reader.tooDeep()) {
            spdlog::error("JSON parse error: nested deeper than {} levels", kMaxNesting);
            document_ = json::object();
            backupPending_ = true;
            return;
        }
        document_ = std::move(parsed);
        spdlog::info("Config loaded from settings.json");
        if (!document_.is_object() && !document_.is_null()) backupPending_ = true;
    } catch (const json::parse_error& error) {
        spdlog::error("JSON parse error: {}", error.what());
        document_ = json::object();
        backupPending_ = true;
    } catch (const json::out_of_range& error) {
        // The parser reports a number too large for a double this way; the file is as unusable as one
        // that does not parse.
        spdlog::error("JSON parse error: {}", error.what());
        document_ = json::object();
        backupPending_ = true;
    }
}

std::int32_t Config::getLanguage() const {
    if (!document_.is_object()) return 1;
    auto it = document_.find("language");
    if (it == document_.end()) return 1;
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
    ModList mods;
    if (!document_.is_object()) return mods;
    auto it = document_.find("mods");
    if (it == document_.end()) return mods;
    if (!it->is_array()) {
        spdlog::warn("settings.json: \"mods\" is not a list, no saved mods used");
        return mods;
    }
    mods.reserve(it->size());
    for (const json& element : *it) {
        const json* name = nullptr;
        const json* enabled = nullptr;
        if (element.is_object()) {
            auto n = element.find("name");
            auto e = element.find("enabled");
            if (n != element.end() && n->is_string()) name = &*n;
            if (e != element.end() && e->is_boolean()) enabled = &*e;
        }
        if (!name || !enabled) {
            spdlog::warn(
                "settings.json: skipped a saved mod without a text \"name\" and a true/false \"enabled\"");
            continue;
        }
        mods.push_back(ModEntry{name->get<std::string>(), enabled->get<bool>()});
    }
    return mods;
}

json& Config::objectForUpdate() {
    if (document_.is_null()) document_ = json::object();
    if (!document_.is_object()) {
        // An array or a plain value at the top cannot hold settings; the file it came from is kept aside
        // by the save that follows.
        spdlog::warn("settings.json did not hold an object, starting a new one");
        document_ = json::object();
    }
    return document_;
}

void Config::setLanguage(std::int32_t language) {
    objectForUpdate()["language"] = language;
    save();
}

void Config::setMods(const ModList& mods) {
    json list = json::array();
    for (const ModEntry& mod : mods) list.push_back(json{{"name", mod.name}, {"enabled", mod.enabled}});
    objectForUpdate()["mods"] = std::move(list);
    save();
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
    spdlog::error("Failed to keep the previous settings.json as {}: {}", backupPath().string(), ec.message());
}

void Config::save() noexcept {
    try {
        if (document_.empty()) return;
        std::string text;
        try {
            text = serializeSettings(document_);
        } catch (const json::exception& error) {
            spdlog::error("Error to save config!");
            spdlog::error("Cause: {}", error.what());
            return;
        }
        keepBackupOnce();
        if (backupPending_) {
            // The old file could not be kept aside: replacing it would lose it.
            spdlog::error("Error to save config!");
            return;
        }
        if (auto ec = writeFileAtomically(settingsPath(), text)) {
            spdlog::error("Error to save config!");
            spdlog::error("Cause: {}", ec.message());
            return;
        }
        spdlog::info("Config saved to settings.json");
    } catch (...) {
        // Only a failed allocation gets here; the settings stay in memory for the next save.
        spdlog::error("Error to save config!");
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

/*
 * Keeps a JSON object on disk that maps each mod name to an archive name and a date. Recording
 * reads the whole document, sets one member and writes everything back, so other mods' records
 * survive. Reading turns the same document into a map and passes over malformed records. Both
 * public entry points log failures instead of throwing.
 */
#include "mods/import/mod_origins.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/log_text.h"

namespace qk {
namespace {

using nlohmann::json;

std::filesystem::path originsFile(const std::filesystem::path& modsRoot) {
    return modsRoot / std::filesystem::path(kOriginsFileName);
}

// The file as a JSON object; an empty one when it is missing, damaged or not an object.
json readDocument(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives no warning, since before the first record there is none;
    // an empty one does open, fails to parse and is logged.
    if (!in) return json::object();
    std::stringstream bytes;
    bytes << in.rdbuf();
    json document = json::parse(bytes.str(), nullptr, false);
    // With exceptions off, a syntax error comes back as a discarded value, so it must be tested
    // here before use.
    if (document.is_discarded() || !document.is_object()) {
        spdlog::warn("{} cannot be read; the mods' origins start afresh", printablePath(file));
        return json::object();
    }
    return document;
}

}  // namespace

std::string todayUtc() {
    // Flooring drops the time of day: 23:59 UTC still gives the same day.
    const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{days};
    char text[16];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

void recordModOrigin(const std::filesystem::path& modsRoot, const std::string& mod,
                     const std::string& archive, const std::string& date) noexcept {
    try {
        const std::filesystem::path file = originsFile(modsRoot);
        json document = readDocument(file);
        // The nested braces build an object with two members; an existing record under this name
        // is replaced whole.
        document[mod] = {{"archive", archive}, {"date", date}};
        // Names come from the disk in the narrow code page, not always UTF-8: kept byte for byte.
        const std::string bytes = document.dump(2, ' ', false, json::error_handler_t::ignore);
        if (const FileSave saved = writeFileSafely(file, bytes); saved.error)
            spdlog::warn("The origin of mod {} was not recorded: {}", printable(mod), saved.error.message());
    } catch (const std::exception& error) {
        // Logging can itself throw, and an exception leaving a noexcept function would end the
        // program.
        try {
            spdlog::warn("The origin of mod {} was not recorded: {}", printable(mod), error.what());
        } catch (...) {
        }
    }
}

ModOrigins readModOrigins(const std::filesystem::path& modsRoot) noexcept {
    ModOrigins origins;
    try {
        const json document = readDocument(originsFile(modsRoot));
        for (const auto& [mod, origin] : document.items()) {
            if (!origin.is_object()) continue;
            const auto archive = origin.find("archive");
            const auto date = origin.find("date");
            // The end checks come first because a missing member's iterator must not be
            // dereferenced.
            if (archive == origin.end() || date == origin.end() || !archive->is_string() ||
                !date->is_string())
                continue;
            origins[mod] = ModOrigin{archive->get<std::string>(), date->get<std::string>()};
        }
    } catch (const std::exception& error) {
        try {
            spdlog::warn("The mods' origins cannot be read: {}", error.what());
        } catch (...) {
        }
        // Drops records gathered before the failure, so the caller never gets a partial map.
        origins.clear();
    }
    return origins;
}

}  // namespace qk

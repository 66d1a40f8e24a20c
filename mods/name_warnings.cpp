#include "mods/name_warnings.h"

namespace qk {

bool NameWarnings::firstTime(std::string_view kind, const std::filesystem::path& name) {
    // The name as stored, unit for unit: its printable form may give two names one text.
    const auto& units = name.native();
    std::string key(kind);
    key += '\0';  // no kind holds a NUL, so no two pairs make one key
    key.append(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(units[0]));
    std::lock_guard<std::mutex> guard(lock_);
    return told_.insert(std::move(key)).second;
}

NameWarnings& nameWarnings() {
    static NameWarnings warnings;
    return warnings;
}

}  // namespace qk

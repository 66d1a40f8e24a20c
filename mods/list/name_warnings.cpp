#include "mods/list/name_warnings.h"

namespace qk {

bool NameWarnings::firstTime(std::string_view kind, std::string_view name) {
    std::string key(kind);
    key += '\0';  // no kind holds a NUL, so no two pairs make one key
    key += name;
    std::lock_guard<std::mutex> guard(lock_);
    return told_.insert(std::move(key)).second;
}

NameWarnings& nameWarnings() {
    static NameWarnings warnings;
    return warnings;
}

}  // namespace qk

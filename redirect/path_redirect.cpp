#include "redirect/path_redirect.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <span>

#include "mods/mod_manager.h"
#include "platform/narrow_text.h"

namespace qk {

const char* redirectGamePath(const char* path, RedirectBuffers& buffers, std::string_view function) noexcept {
    if (path == nullptr) return path;
    const ModManager* mods = ModManager::instance();
    if (mods == nullptr) return path;

    const std::string_view key = makeGamePathKey(path, buffers.key, sizeof buffers.key);
    if (key.empty()) return path;

    // The lookup pins the index it answered from; it is let go before the game's code runs, so a slow
    // game call never holds back the reclaiming of an old index.
    const IndexLookup found = mods->lookup(key);
    if (!found) return path;

    // The buffer admits 510 bytes and the NUL; a longer path does not fit and is measured for the log.
    const std::size_t written =
        toNarrowInto(found.path(), std::span<char>(buffers.path, kMaxRedirectedPathBytes + 1));
    if (written != 0) return buffers.path;

    const std::size_t length = narrowLength(found.path());
    if (length > kMaxRedirectedPathBytes) {
        try {
            spdlog::error("Path too long in {}! ({}/511)", function, length);
        } catch (...) {
            // A log line that cannot be queued must not reach the game's code.
        }
    }
    return path;
}

}  // namespace qk

#include "redirect/path_redirect.h"

#include <emmintrin.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "mods/list/mod_manager.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"
#include "redirect/game_path_name.h"
#include "redirect/reported_once.h"
#include "redirect/short_folder_cache.h"

namespace qk {
namespace {

// Length of the game's NUL-terminated path, without the C runtime, whose strlen is slow under Wine.
// Aligned 16-byte loads never reach into another page, so reading past the NUL within the last block is
// safe (though not to AddressSanitizer, which is told so).
__attribute__((no_sanitize_address)) std::size_t pathLength(const char* path) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(path);
    const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
    nuls >>= address & 15;
    if (nuls != 0) return static_cast<std::size_t>(__builtin_ctz(nuls));
    for (++block;; ++block) {
        nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
        if (nuls != 0) {
            return static_cast<std::size_t>(reinterpret_cast<const char*>(block) - path) +
                   static_cast<std::size_t>(__builtin_ctz(nuls));
        }
    }
}

// Files that no path in the code page names, already logged.
constinit ReportedOnce gReported;
// Short forms of the folders whose names the code page lacks.
constinit ShortFolderCache gShortFolders;

// Only a rare fault, or the first call for a file, logs: formatting may allocate there, and what it throws
// must not reach the game's code.
void logTooLong(std::string_view function, std::size_t length) noexcept {
    try {
        spdlog::error("Path too long in {}! ({}/511)", function, length);
    } catch (...) {
    }
}

void logUnnameable(std::string_view key) noexcept {
    try {
        spdlog::error("Mod file for {} cannot be named in the game's code page", printable(key));
    } catch (...) {
    }
}

}  // namespace

NamedGamePath nameFoundFileForGame(const IndexLookup& found, std::span<char> out,
                                   ShortFolderCache& folders) noexcept {
    // A copy in place of the conversion, which cost a redirected call under Wine about as much again as the
    // rest of the detour. The bytes hold while the process converts in the code page they were made in.
    const ReadyNarrowPath ready = found.narrowPath();
    if (ready.data != nullptr && ready.length < out.size() &&
        (ready.codePage == ReadyNarrowPath::kAnyCodePage || ready.codePage == narrowCodePage())) {
        std::memcpy(out.data(), ready.data, ready.length + 1);
        return {GamePathName::fullPath, ready.length};
    }
    return nameForGame(found.path(), out, folders);
}

const char* redirectGamePath(const char* path, RedirectBuffers& buffers, std::string_view function) noexcept {
    if (path == nullptr) return path;
    const ModManager* mods = ModManager::instance();
    if (mods == nullptr) return path;

    const std::string_view key =
        makeGamePathKey(std::string_view(path, pathLength(path)), buffers.key, sizeof buffers.key);
    if (key.empty()) return path;

    // The lookup pins the index it answered from; it is let go before the game's code runs, so a slow
    // game call never holds back the reclaiming of an old index.
    const IndexLookup found = mods->lookup(key);
    if (!found) return path;

    // The buffer admits 510 bytes and the NUL.
    const NamedGamePath named = nameFoundFileForGame(
        found, std::span<char>(buffers.path, kMaxRedirectedPathBytes + 1), gShortFolders);
    switch (named.name) {
        case GamePathName::fullPath:
        case GamePathName::shortPath:
            return buffers.path;
        case GamePathName::tooLong:
            logTooLong(function, named.length);
            return path;
        case GamePathName::unnameable:
            // The game asks for the same file again and again; one line tells the player all there is.
            if (gReported.firstTime(found.path())) logUnnameable(key);
            return path;
    }
    return path;
}

}  // namespace qk

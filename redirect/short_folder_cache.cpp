#include "redirect/short_folder_cache.h"

#include <cstring>

#include "redirect/reported_once.h"

namespace qk {
namespace {

constexpr unsigned char kFree = 0;
constexpr unsigned char kWriting = 1;
constexpr unsigned char kReady = 2;

}  // namespace

std::optional<std::size_t> ShortFolderCache::find(PathView folder, std::span<char> out) const noexcept {
    const std::uint64_t hash = pathHash(folder);
    for (const Slot& slot : slots_) {
        const unsigned char state = slot.state.load(std::memory_order_acquire);
        // Slots are taken in order, so the first free one ends the search.
        if (state == kFree) break;
        if (state != kReady || slot.hash != hash || slot.folderLength != folder.size()) continue;
        if (slot.length > out.size()) return std::nullopt;
        std::memcpy(out.data(), slot.narrow, slot.length);
        return slot.length;
    }
    return std::nullopt;
}

void ShortFolderCache::keep(PathView folder, std::string_view narrow) noexcept {
    if (narrow.size() > kMaxBytes) return;
    char known[kMaxBytes];
    if (find(folder, known)) return;  // kept meanwhile by another thread
    for (Slot& slot : slots_) {
        unsigned char expected = kFree;
        // A slot another thread is filling may hold this very folder; a second copy costs only the slot.
        if (!slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) continue;
        slot.hash = pathHash(folder);
        slot.folderLength = folder.size();
        slot.length = narrow.size();
        std::memcpy(slot.narrow, narrow.data(), narrow.size());
        slot.state.store(kReady, std::memory_order_release);
        return;
    }
}

}  // namespace qk

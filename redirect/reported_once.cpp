#include "redirect/reported_once.h"

#include <type_traits>

namespace qk {

std::uint64_t pathHash(PathView file) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over the code units
    for (const PathChar c : file) {
        hash ^= static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<PathChar>>(c));
        hash *= 0x100000001b3ull;
    }
    // Mix the high bits down, which pick the slot through the low ones.
    hash ^= hash >> 32;
    return hash == 0 ? 1 : hash;
}

bool ReportedOnce::firstTime(PathView file) noexcept {
    const std::uint64_t hash = pathHash(file);
    for (std::size_t probe = 0; probe < kProbes; ++probe) {
        std::atomic<std::uint64_t>& slot = slots_[(hash + probe) % kSlots];
        std::uint64_t held = slot.load(std::memory_order_relaxed);
        if (held == 0 && slot.compare_exchange_strong(held, hash, std::memory_order_relaxed)) return true;
        // Taken, maybe just now by another thread reporting this very file.
        if (held == hash) return false;
    }
    return false;
}

}  // namespace qk

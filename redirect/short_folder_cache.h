#pragma once
// Looking up a short path walks every folder of the path on the disk (under Wine near a millisecond), and
// the game asks for its files again and again. The characters a code page lacks sit, as a rule, in the names
// of the game's own folder and those above it, which every mod file shares; so the short form of that folder
// is looked up once and kept. A folder's short name does not change while the game runs in it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/narrow_text.h"

namespace qk {

/// A few folders' narrow short forms, written once each and then only read: lock-free, without allocation.
class ShortFolderCache {
public:
    /// Longest narrow short form kept, in bytes.
    static constexpr std::size_t kMaxBytes = 510;
    static constexpr std::size_t kSlots = 8;

    /// Copies the short form kept for `folder` into `out` (no NUL) and returns its length; nothing when it
    /// is not kept or `out` cannot hold it.
    [[nodiscard]] std::optional<std::size_t> find(PathView folder, std::span<char> out) const noexcept;
    /// Keeps `narrow` as `folder`'s short form, unless it is longer than kMaxBytes or every slot is taken.
    void keep(PathView folder, std::string_view narrow) noexcept;

private:
    struct Slot {
        std::atomic<unsigned char> state{0};  // free, being written, ready (then never written again)
        std::uint64_t hash = 0;
        std::size_t folderLength = 0;
        std::size_t length = 0;
        char narrow[kMaxBytes];
    };
    std::array<Slot, kSlots> slots_{};
};

}  // namespace qk

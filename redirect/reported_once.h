#pragma once
// A fault that repeats on every call for the same file is logged once: the detours remember which files
// they reported. The game opens files on many threads at once and the detours may neither allocate nor
// wait, so the memory is a fixed table of hashes filled by compare-and-swap.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/narrow_text.h"

namespace qk {

/// A 64-bit hash of a path's code units, never 0.
[[nodiscard]] std::uint64_t pathHash(PathView path) noexcept;

class ReportedOnce {
public:
    /// True for exactly one call per file, the first (whichever thread makes it). Once the table is full
    /// around a file's place it answers false: silence rather than a line on every call. A file whose
    /// 64-bit hash equals a reported one's counts as reported.
    [[nodiscard]] bool firstTime(PathView file) noexcept;

    static constexpr std::size_t kSlots = 4096;
    /// Places looked at for one file before the table counts as full.
    static constexpr std::size_t kProbes = 64;

private:
    std::array<std::atomic<std::uint64_t>, kSlots> slots_{};  // 0: free
};

}  // namespace qk

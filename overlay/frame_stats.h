#pragma once
// Test builds only: the overlay's own CPU time per frame, written to the log in batches so that the bench
// can read it from a running game. The product has none of this.
#include <cstdint>

namespace qk {

/// Per-frame CPU time of the UI frame (backends' new-frame calls to ImGui::Render), kept apart for hidden and
/// visible frames. Active only when the environment variable QK_TEST_FRAME_STATS is set.
class FrameStats {
public:
    FrameStats() noexcept;
    /// Call before the backends' new-frame calls.
    void beginFrame() noexcept;
    /// Call right before and right after the Win32 backend's new-frame call (its window-system queries).
    void win32Begin() noexcept;
    void win32Done() noexcept;
    /// Call after ImGui::Render; `visible` tells which series the frame joins.
    void endFrame(bool visible) noexcept;

private:
    static constexpr int kBatch = 300;
    struct Series {
        double total[kBatch];
        double win32[kBatch];
        int count = 0;
    };
    void flush(Series& series, const char* kind) noexcept;

    bool enabled_ = false;
    std::int64_t start_ = 0;
    std::int64_t win32Start_ = 0;
    std::int64_t win32End_ = 0;
    Series hidden_{};
    Series visible_{};
};

}  // namespace qk

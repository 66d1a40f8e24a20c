#pragma once
// The overlay's own CPU time per frame, written to the log in batches so that the bench can read it from a
// running game. Only the test build measures: in the product every call is empty and the type holds nothing.
#include <cstdint>

namespace qk {

#ifdef QK_TEST_BUILD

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

#else

class FrameStats {
public:
    void beginFrame() noexcept {}
    void win32Begin() noexcept {}
    void win32Done() noexcept {}
    void endFrame(bool) noexcept {}
};

#endif

}  // namespace qk

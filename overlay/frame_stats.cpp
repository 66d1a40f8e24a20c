/*
 * Times the UI frame with the performance counter and logs a summary once a series holds kBatch
 * frames. Each frame must call beginFrame, win32Begin, win32Done and endFrame in that order, since
 * endFrame works from the stamps the others left.
 */
#include "overlay/frame_stats.h"

#ifdef QK_TEST_BUILD

#include <spdlog/spdlog.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace qk {
namespace {

std::int64_t ticks() noexcept {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Milliseconds per counter tick: a 10 MHz counter gives 0.0001.
double tickMs() noexcept {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Reorders the values in place. For an even count it takes the upper middle one: index 150 of 300.
double median(double* values, int count) noexcept {
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

}  // namespace

// Being set is enough: a value of "0" also turns measuring on.
FrameStats::FrameStats() noexcept : enabled_(std::getenv("QK_TEST_FRAME_STATS") != nullptr) {}

void FrameStats::beginFrame() noexcept {
    if (!enabled_) return;
    start_ = ticks();
}

void FrameStats::win32Begin() noexcept {
    if (!enabled_) return;
    win32Start_ = ticks();
}

void FrameStats::win32Done() noexcept {
    if (!enabled_) return;
    win32End_ = ticks();
}

void FrameStats::endFrame(bool visible) noexcept {
    if (!enabled_) return;
    const std::int64_t end = ticks();
    Series& series = visible ? visible_ : hidden_;
    static const double kTickMs = tickMs();
    series.total[series.count] = static_cast<double>(end - start_) * kTickMs;
    series.win32[series.count] = static_cast<double>(win32End_ - win32Start_) * kTickMs;
    // Flushing resets the count, which keeps the next index inside the arrays.
    if (++series.count == kBatch) flush(series, visible ? "visible" : "hidden");
}

void FrameStats::flush(Series& series, const char* kind) noexcept {
    double sum = 0;
    double rest[kBatch];
    for (int i = 0; i < series.count; ++i) {
        sum += series.total[i];
        // Must be computed before the medians, which shuffle both arrays and break the pairing by
        // frame.
        rest[i] = series.total[i] - series.win32[i];
    }
    const double mean = sum / series.count;
    const double totalMedian = median(series.total, series.count);
    const double win32Median = median(series.win32, series.count);
    const double restMedian = median(rest, series.count);
    // An exception leaving this noexcept method would end the program, so a failed log line is
    // dropped and the batch still restarts.
    try {
        spdlog::info(
            "Frame CPU {}: median {:.4f} ms, mean {:.4f} ms, Win32 new-frame median {:.4f} ms, "
            "without it median {:.4f} ms, {} frames",
            kind, totalMedian, mean, win32Median, restMedian, series.count);
    } catch (...) {
    }
    series.count = 0;
}

}  // namespace qk

#endif  // QK_TEST_BUILD

#include "core/log.h"

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>

namespace qk {

std::atomic<bool> logReady{false};

namespace {
constexpr const char* kLogPath = "quendakit/quendakit.log.txt";
constexpr std::size_t kQueueSlots = 8192;
constexpr std::size_t kWorkerThreads = 1;
}  // namespace

void initLog() {
    // The pool must exist before the async factory would make a default one of
    // its own size; a game thread blocks only when all 8192 slots are taken.
    if (!spdlog::thread_pool()) spdlog::init_thread_pool(kQueueSlots, kWorkerThreads);
    auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("logger", kLogPath, true);
    spdlog::set_default_logger(logger);
    // The file is read on Windows by players, so every line ends in CR LF on
    // every build, not only where it is the platform's default.
    spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%H:%M:%S.%e] [%^%l%$] %v", spdlog::pattern_time_type::local, "\r\n"));
    spdlog::flush_every(std::chrono::seconds(1));
    logReady.exchange(true);
}

void closeLog() noexcept {
    try {
        spdlog::default_logger()->flush();
        spdlog::shutdown();
    } catch (...) {
        // Nothing is left to report to: the log itself is what failed.
    }
}

}  // namespace qk

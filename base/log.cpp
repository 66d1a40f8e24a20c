#include "base/log.h"

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log_file_sink.h"
#include "base/paths.h"
#include "platform/log_text.h"

namespace qk {

std::atomic<bool> logReady{false};

namespace {

constexpr std::size_t kQueueSlots = 8192;
constexpr std::size_t kWorkerThreads = 1;

// The file sink in use, for holding and reopening it when its folder goes and comes back; none when neither
// file could be opened.
std::mutex gFileSinkLock;
std::shared_ptr<LogFileSink> gFileSink;

// A file sink that truncates `path`; empty with `cause` set when it cannot be opened.
std::shared_ptr<LogFileSink> fileSink(const char* path, std::string& cause) {
    try {
        return std::make_shared<LogFileSink>(path, true);
    } catch (const spdlog::spdlog_ex& error) {
        cause = printable(error.what());
        return nullptr;
    }
}

// The file sink for the log, or for the fallback file beside it when the log cannot be opened; a sink that
// drops every line when neither can. `note` receives the line that opens the fallback file.
std::shared_ptr<spdlog::sinks::sink> openLogSink(std::string& note) {
    std::string cause;
    std::shared_ptr<LogFileSink> sink = fileSink(kLogPath, cause);
    if (sink) {
        // An earlier run's fallback file would tell of a trouble that is over.
        std::error_code ec;
        std::filesystem::remove(kFallbackLogPath, ec);
    } else if (std::string fallbackCause; (sink = fileSink(kFallbackLogPath, fallbackCause))) {
        note = std::string(kLogPath) + " could not be opened (" + cause + "), this run logs to " +
               kFallbackLogPath;
    }
    std::lock_guard<std::mutex> guard(gFileSinkLock);
    gFileSink = sink;
    if (!sink) return std::make_shared<spdlog::sinks::null_sink_mt>();
    return sink;
}

// Without a logger of our own the library's default one would print to the game's standard output.
void useSilentLogger() noexcept {
    try {
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("logger", std::make_shared<spdlog::sinks::null_sink_mt>()));
    } catch (...) {
        // Not even a silent logger could be made: memory is exhausted, nothing more can be done here.
    }
}

}  // namespace

void initLog() noexcept {
    try {
        // The pool must exist before the async logger is made; a game thread
        // blocks only when all 8192 slots are taken.
        if (!spdlog::thread_pool()) spdlog::init_thread_pool(kQueueSlots, kWorkerThreads);
        std::string note;
        auto sink = openLogSink(note);
        auto logger = std::make_shared<spdlog::async_logger>("logger", std::move(sink), spdlog::thread_pool(),
                                                             spdlog::async_overflow_policy::block);
        spdlog::drop("logger");
        spdlog::register_logger(logger);
        spdlog::set_default_logger(logger);
        // The file is read on Windows by players, so every line ends in CR LF on
        // every build, not only where it is the platform's default.
        spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%H:%M:%S.%e] [%^%l%$] %v", spdlog::pattern_time_type::local, "\r\n"));
        spdlog::flush_every(std::chrono::seconds(1));
        if (!note.empty()) spdlog::warn("{}", note);
    } catch (...) {
        // The thread pool or the logger could not be made: go on without a file log.
        useSilentLogger();
    }
    logReady.exchange(true);
}

void holdLogFile() noexcept {
    try {
        std::lock_guard<std::mutex> guard(gFileSinkLock);
        if (gFileSink) gFileSink->hold();
    } catch (...) {
        // The log is what failed: nothing is left to report to.
    }
}

void reopenLogFile() noexcept {
    try {
        std::shared_ptr<LogFileSink> sink;
        {
            std::lock_guard<std::mutex> guard(gFileSinkLock);
            sink = gFileSink;
        }
        if (!sink || !sink->holding()) return;
        std::string why;
        if (sink->reopen(kLogPath, why)) return;
        std::string fallbackWhy;
        if (sink->reopen(kFallbackLogPath, fallbackWhy)) {
            spdlog::warn("{} could not be opened again ({}), this run logs on to {}", kLogPath, why,
                         kFallbackLogPath);
        }
        // Neither: the lines stay held, and the next return of the folder tries again.
    } catch (...) {
        // The log is what failed: nothing is left to report to.
    }
}

void flushLog(std::chrono::milliseconds limit) noexcept {
    try {
        const auto pool = spdlog::thread_pool();
        const auto logger = spdlog::default_logger();
        if (!pool || !logger) return;
        // The one worker takes the queue in order: once the second flush has left it, the first is done.
        static_assert(kWorkerThreads == 1);
        logger->flush();
        logger->flush();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pool->queue_size() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (...) {
        // The log is what failed: nothing is left to report to.
    }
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

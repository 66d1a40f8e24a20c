#pragma once
// The one log of the system, quendakit/quendakit.log.txt, written through
// spdlog's default logger by an asynchronous worker.
#include <atomic>

namespace qk {

/// True once initLog has finished; the teardown logs only when it is set.
extern std::atomic<bool> logReady;

/// Sets up the asynchronous logger "logger" as the default logger: a fresh log
/// file, the line pattern, CR LF, a flush every second. Throws spdlog's error
/// when the file cannot be created.
void initLog();

/// Flushes everything queued and shuts the logging library down. Only after
/// initLog; the file is complete when this returns.
void closeLog() noexcept;

}  // namespace qk

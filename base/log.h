#pragma once
// The one log of the system, quendakit/quendakit.log.txt, written through
// spdlog's default logger by an asynchronous worker.
#include <atomic>
#include <chrono>

namespace qk {

/// True once initLog has finished; the teardown logs only when it is set.
extern std::atomic<bool> logReady;

/// Sets up the asynchronous logger "logger" as the default logger: a fresh log
/// file, the line pattern, CR LF, a flush every second. When the log file cannot
/// be opened, the log goes to the fallback file, whose first line says why; when
/// neither can, lines are dropped. Never throws: the mods matter more than the log.
void initLog() noexcept;

/// The log's folder has gone: lines are kept in memory (the newest 256 KiB) from now on, instead of going
/// into a file nobody can read. Never throws.
void holdLogFile() noexcept;

/// The log's folder is back: the log file is opened again to append to, the kept lines first; when it
/// cannot be, the fallback file is, with a line saying why; when neither can, the lines stay kept. Never
/// throws.
void reopenLogFile() noexcept;

/// Has the log's worker write out every line queued so far, and waits at most `limit` for it: for the game's
/// exit, which kills the worker wherever it is. Never throws.
void flushLog(std::chrono::milliseconds limit) noexcept;

/// Flushes everything queued and shuts the logging library down. Only after
/// initLog; the file is complete when this returns.
void closeLog() noexcept;

}  // namespace qk

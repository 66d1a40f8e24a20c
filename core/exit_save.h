#pragma once
// The game's exit kills our threads wherever they are, and the module's detach notice comes only after
// that, in the loader lock. So the exit itself is hooked: while every thread still lives, the settings
// writer gets a bounded time to write what it holds, and the log to write out what is queued.
#include <chrono>

namespace qk {

/// How long the exit waits at most for the settings, then for the log.
inline constexpr std::chrono::milliseconds kExitSaveLimit{2000};
inline constexpr std::chrono::milliseconds kExitLogLimit{500};

/// While one exists, the process's exit (RtlExitUserProcess, where ExitProcess and the C runtime's exit end)
/// first finishes the settings' saves. One per process, made and destroyed on the start thread after the
/// hooking kit is initialised and before it is uninitialised.
class ExitSave {
public:
    /// Hooks the exit; logs why when it cannot (the saves then stay as they are at exit).
    ExitSave() noexcept;
    /// Unhooks the exit, after a detour under way has left our code (waiting at most kExitSaveLimit).
    ~ExitSave();
    ExitSave(const ExitSave&) = delete;
    ExitSave& operator=(const ExitSave&) = delete;

    [[nodiscard]] bool active() const noexcept { return target_ != nullptr; }

private:
    void* target_ = nullptr;
};

}  // namespace qk

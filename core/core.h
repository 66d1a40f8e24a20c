#pragma once
// The Core builds every part of the system in a fixed order on the start thread,
// and takes it down again, in a fixed order, only when the start failed.
#include <atomic>
#include <memory>

#include "core/exit_save.h"
#include "overlay/overlay.h"
#include "redirect/file_hooks.h"
#include "update/release_check.h"

namespace qk {

/// True from the very start (static data); cleared only by a failed start.
/// Every write is an atomic exchange.
extern std::atomic<bool> runningFlag;

class Core {
public:
    /// Runs the start-up sequence. Never throws: a component that throws ends
    /// the start-up as a failed start (logged when the log is ready).
    Core() noexcept;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    /// Runs the teardown sequence and closes the log. Reports no failure.
    void teardown() noexcept;

private:
    void startUp();
    // Owned parts, in the order the teardown destroys them. Each stays empty
    // until its step has created it.
    std::unique_ptr<ExitSave> exitSave_;  // first: it reaches into the settings at any thread's exit
    std::unique_ptr<FileHooks> fileHooks_;
    std::unique_ptr<Overlay> overlay_;
    std::unique_ptr<ReleaseCheck> releaseCheck_;
};

}  // namespace qk

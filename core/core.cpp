#include "core/core.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>
#include <thread>

#include "base/log.h"
#include "base/process.h"
#include "base/test_faults.h"
#include "base/version.h"
#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "platform/log_text.h"
#include "settings/config.h"

namespace qk {

std::atomic<bool> runningFlag{true};

Core::Core() noexcept {
    try {
        startUp();
    } catch (const std::exception& error) {
        if (logReady.load()) spdlog::error("Start-up failed: {}", printable(error.what()));
        runningFlag.exchange(false);
    } catch (...) {
        if (logReady.load()) spdlog::error("Start-up failed: unknown error");
        runningFlag.exchange(false);
    }
}

void Core::startUp() {
    initLog();

    releaseCheck_ = std::make_unique<ReleaseCheck>();
    releaseCheck_->run();

    spdlog::info("Quendakit {}", kVersion);
    spdlog::info("Build: {} {}", kBuildDate, kBuildTime);
    spdlog::info("Current process: {}", currentProcessName());

    // The mod manager that FileHooks creates imports archives and reads the
    // saved list, so both singletons come first.
    if (ArchiveImporter::instance() == nullptr) ArchiveImporter::create();
    // The test build can leave a failed save to the next change and the exit, for tests of those alone.
    if (Config::instance() == nullptr)
        Config::create(testFault("saves-not-retried") ? RetryPolicy::none() : RetryPolicy{});
    if (testFault("startup-throw")) throw std::runtime_error("simulated start-up failure");

    fileHooks_ = std::make_unique<FileHooks>(runningFlag);

    if (runningFlag.load()) {
        // The test build can act out a game whose functions cannot be found.
        runningFlag.exchange(testFault("install-fails") ? false : fileHooks_->install());
        // The game ends through ExitProcess with our threads running: a save not yet on disk is written then.
        if (runningFlag.load()) exitSave_ = std::make_unique<ExitSave>();
        // The overlay comes even when install failed; the teardown then removes it.
        if (ModManager* mods = ModManager::instance()) overlay_ = std::make_unique<Overlay>(*mods);
    }
}

void Core::teardown() noexcept {
    // Each step is guarded on its own: a part that fails to stop must not keep
    // the parts after it (above all the settings save) from stopping.
    auto guarded = [](const char* what, auto&& step) noexcept {
        try {
            step();
        } catch (const std::exception& error) {
            if (logReady.load()) spdlog::error("Failed to stop {}: {}", what, printable(error.what()));
        } catch (...) {
            if (logReady.load()) spdlog::error("Failed to stop {}", what);
        }
    };
    // The exit's hook goes while the hooking kit and the settings it saves are still there.
    guarded("ExitSave", [&] { exitSave_.reset(); });
    // The overlay's frames read the mod list that FileHooks owns and destroys: they stop first.
    guarded("Overlay frames", [&] {
        if (overlay_) overlay_->stopFrames();
    });
    guarded("FileHooks", [&] { fileHooks_.reset(); });
    // The test build can widen the gap between the two steps, in which the game goes on presenting frames.
    if (testFault("teardown-pause")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    guarded("Overlay", [&] { overlay_.reset(); });
    guarded("ReleaseCheck", [&] { releaseCheck_.reset(); });
    guarded("Config", [] { Config::destroy(); });
    guarded("ArchiveImporter", [] { ArchiveImporter::destroy(); });

    runningFlag.exchange(false);
    if (logReady.load()) {
        spdlog::info("Quendakit unloading");
        closeLog();
    }
}

}  // namespace qk

#include "core/core.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "core/log.h"
#include "core/process.h"
#include "core/test_faults.h"
#include "core/version.h"
#ifdef QK_WITH_FILE_HOOKS
#include "mods/archive_importer.h"
#include "mods/mod_manager.h"
#include "settings/config.h"
#endif
#ifdef QK_WITH_OVERLAY
#include "mods/mod_manager.h"
#endif

namespace qk {

std::atomic<bool> runningFlag{true};

Core::Core() noexcept {
    try {
        startUp();
    } catch (const std::exception& error) {
        if (logReady.load()) spdlog::error("Start-up failed: {}", error.what());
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

    // step: ArchiveImporter singleton
#ifdef QK_WITH_FILE_HOOKS
    if (ArchiveImporter::instance() == nullptr) ArchiveImporter::create();
#endif
    // step: Config singleton
#ifdef QK_WITH_FILE_HOOKS
    if (Config::instance() == nullptr) Config::create();
#endif
    if (testFault("startup-throw")) throw std::runtime_error("simulated start-up failure");

    // step: FileHooks (given the running flag; creates the ModManager)
#ifdef QK_WITH_FILE_HOOKS
    fileHooks_ = std::make_unique<FileHooks>(runningFlag);
#endif

    if (runningFlag.load()) {
        // step: FileHooks::install, result stored by atomic exchange
#ifdef QK_WITH_FILE_HOOKS
        runningFlag.exchange(fileHooks_->install());
#endif
        if (testFault("install-fails")) runningFlag.exchange(false);
        // step: Overlay (given the ModManager singleton)
#ifdef QK_WITH_OVERLAY
        if (ModManager* mods = ModManager::instance()) overlay_ = std::make_unique<Overlay>(*mods);
#endif
    }
}

void Core::teardown() noexcept {
    // Each step is guarded on its own: a part that fails to stop must not keep
    // the parts after it (above all the settings save) from stopping.
    auto guarded = [](const char* what, auto&& step) noexcept {
        try {
            step();
        } catch (const std::exception& error) {
            if (logReady.load()) spdlog::error("Failed to stop {}: {}", what, error.what());
        } catch (...) {
            if (logReady.load()) spdlog::error("Failed to stop {}", what);
        }
    };
    // teardown: FileHooks
#ifdef QK_WITH_FILE_HOOKS
    guarded("FileHooks", [&] { fileHooks_.reset(); });
#endif
    // teardown: Overlay
#ifdef QK_WITH_OVERLAY
    guarded("Overlay", [&] { overlay_.reset(); });
#endif
    guarded("ReleaseCheck", [&] { releaseCheck_.reset(); });
    // teardown: Config
#ifdef QK_WITH_FILE_HOOKS
    guarded("Config", [] { Config::destroy(); });
#endif
    // teardown: ArchiveImporter
#ifdef QK_WITH_FILE_HOOKS
    guarded("ArchiveImporter", [] { ArchiveImporter::destroy(); });
#endif
    (void)guarded;

    runningFlag.exchange(false);
    if (logReady.load()) {
        spdlog::info("Quendakit unloading");
        closeLog();
    }
}

}  // namespace qk

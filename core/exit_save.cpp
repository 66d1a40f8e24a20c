#include "core/exit_save.h"

#include <spdlog/spdlog.h>
#include <windows.h>

#include <atomic>

#include "base/log.h"
#include "hookkit/min_hook.h"
#include "mods/list/mod_manager.h"
#include "settings/config.h"

namespace qk {

namespace {

// ntdll's RtlExitUserProcess; ExitProcess only calls it.
using ExitFn = void(WINAPI*)(DWORD code);

// Filled by the hooking kit before the hook is enabled; read only by the detour afterwards.
ExitFn gExit = nullptr;
// Cleared before the hook goes, so that a late detour touches nothing that is being taken down.
std::atomic<bool> gArmed{false};
// Detours between their start and their call of the system's exit.
std::atomic<int> gInside{0};

void finishBeforeExit() noexcept {
    try {
        // An edit of the list reaches the settings through the mod manager's thread first.
        if (ModManager* mods = ModManager::instance()) {
            if (!mods->finishEdits(kExitSaveLimit))
                spdlog::warn("The mod list was still being saved when the game exited");
        }
        if (Config* config = Config::instance()) {
            if (!config->flush(kExitSaveLimit) && !config->behind())
                spdlog::warn("settings.json was still being written when the game exited");
        }
    } catch (...) {
        // Nothing may keep the game from exiting.
    }
    flushLog(kExitLogLimit);
}

void WINAPI exitDetour(DWORD code) noexcept {
    gInside.fetch_add(1);
    if (gArmed.load()) finishBeforeExit();
    gInside.fetch_sub(1);
    gExit(code);
}

}  // namespace

ExitSave::ExitSave() noexcept {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC exit = ntdll != nullptr ? GetProcAddress(ntdll, "RtlExitUserProcess") : nullptr;
    if (exit == nullptr) {
        spdlog::error("Failed to find the process's exit, saves left unwritten at exit are lost");
        return;
    }
    void* target = reinterpret_cast<void*>(exit);
    MH_STATUS status =
        MH_CreateHook(target, reinterpret_cast<void*>(&exitDetour), reinterpret_cast<void**>(&gExit));
    if (status != MH_OK) {
        spdlog::error("Failed to create the exit hook: {}", MH_StatusToString(status));
        return;
    }
    gArmed.store(true);
    status = MH_EnableHook(target);
    if (status != MH_OK) {
        gArmed.store(false);
        MH_RemoveHook(target);
        spdlog::error("Failed to enable the exit hook: {}", MH_StatusToString(status));
        return;
    }
    target_ = target;
    spdlog::info("Exit hook active: unwritten settings are saved before the game exits");
}

ExitSave::~ExitSave() {
    if (target_ == nullptr) return;
    gArmed.store(false);
    // A detour that saw the flag still set may be finishing the saves: it is bounded, and so is this wait.
    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>((kExitSaveLimit + kExitLogLimit).count());
    while (gInside.load() > 0 && GetTickCount64() < deadline) Sleep(1);
    MH_DisableHook(target_);
    MH_RemoveHook(target_);
}

}  // namespace qk

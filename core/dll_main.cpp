// The module entry: decides in the loader lock whether this process is the game,
// and if so hands everything else to the start thread.
#include <windows.h>

#include "base/process.h"
#include "core/start_thread.h"
#include "platform/win32_handles.h"

extern "C" __declspec(dllexport) void DummyExport() {}

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved);

// The module's real entry point. When the game exits, every other thread
// (the logger's worker and flusher among them) has already been killed, and
// the runtime's static destructors would join those threads and take locks
// they died holding: the game would hang on exit. Windows' own guidance for a
// terminating process is to clean up nothing and let the system reclaim it.
extern "C" BOOL WINAPI QuendaKitEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
    return DllMainCRTStartup(module, reason, reserved);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    try {
        if (!qk::isHostGame(qk::currentProcessName())) return TRUE;
    } catch (...) {
        return TRUE;
    }
    DisableThreadLibraryCalls(module);
    // The thread runs on its own; the loader lock must not wait for it, so its handle closes at once.
    const qk::KernelHandle thread(CreateThread(nullptr, 0, qk::startThread, module, 0, nullptr));
    return TRUE;
}

// thread-ending.dll: a DLL that ends the thread loading it with an exception's code and leaves nothing of
// itself behind, as the launcher's loading thread ends in a 32-bit game. The launcher must not take that
// thread's non-zero exit code for a loaded DLL.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        FreeLibraryAndExitThread(self, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    return TRUE;
}

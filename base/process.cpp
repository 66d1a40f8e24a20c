/*
 * Derives a lower-cased executable name for the host check, and finds the process's window by
 * walking the top-level windows.
 */
#include "base/process.h"

namespace qk {

std::string processNameFromPath(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    // Without a separator the whole path is the name; C:\Games\App.EXE ends up as app.exe.
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool isHostGame(std::string_view lowerCasedName) {
    return lowerCasedName.find("blitz") != std::string_view::npos;
}

#ifdef _WIN32
std::string currentProcessName() {
    char path[260] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // On failure the length is 0, so the name is empty and isHostGame rejects it.
    return processNameFromPath(std::string_view(path, length));
}

HWND findProcessWindow() noexcept {
    const DWORD ownProcess = GetCurrentProcessId();
    for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == ownProcess && IsWindowVisible(window)) return window;
    }
    return nullptr;
}
#endif

}  // namespace qk

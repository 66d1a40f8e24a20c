// blitz-sim.exe: a stand-in for the game that QuendaKit lives in. It has the
// game's two file functions, a window with its own procedure, a Direct3D 11
// swap chain presented on a render thread, and loads DLLs named on its command
// line. An action script (a file, or - for standard input) drives it.
//
//   blitz-sim.exe [--load DLL]... [--script FILE|-] [--fps N] [--size WxH] [--hidden]
#include <windows.h>
// windows.h first: shellapi.h relies on its definitions.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/actions.h"
#include "sim/game_window.h"
#include "sim/modules_at_window.h"
#include "sim/renderer.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring scriptPath;
    std::vector<std::wstring> dlls;
    int fps = 60, width = 1280, height = 720;
    bool visible = true;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == L"--load" && hasValue) {
            dlls.emplace_back(argv[++i]);
        } else if (arg == L"--script" && hasValue) {
            scriptPath = argv[++i];
        } else if (arg == L"--fps" && hasValue) {
            fps = _wtoi(argv[++i]);
        } else if (arg == L"--size" && hasValue) {
            swscanf(argv[++i], L"%dx%d", &width, &height);
        } else if (arg == L"--hidden") {
            visible = false;
        } else {
            std::fprintf(stderr, "blitz-sim: unknown argument %ls\n", arg.c_str());
            return 2;
        }
    }
    LocalFree(argv);
    // Result lines end in a bare line feed, whatever reads them.
    _setmode(_fileno(stdout), _O_BINARY);

    // Like an injector would: the DLL arrives before the game has a window.
    for (const auto& dll : dlls) {
        if (LoadLibraryW(dll.c_str()) == nullptr) {
            std::fprintf(stderr, "blitz-sim: cannot load %ls (error %lu)\n", dll.c_str(), GetLastError());
            return 3;
        }
    }

    sim::recordModulesAtWindow();
    sim::GameWindow window;
    sim::Renderer renderer;
    if (!window.create(width, height, visible)) {
        std::fprintf(stderr, "blitz-sim: cannot create the window\n");
        return 4;
    }
    if (!renderer.create(window.handle(), width, height)) {
        std::fprintf(stderr, "blitz-sim: cannot create the Direct3D 11 swap chain\n");
        return 5;
    }
    renderer.start(fps);

    sim::Game game{window, renderer};
    std::thread driver;
    std::atomic<bool> scriptEnded{false};
    if (!scriptPath.empty()) {
        driver = std::thread([&] {
            std::FILE* script = scriptPath == L"-" ? stdin : _wfopen(scriptPath.c_str(), L"rb");
            if (script == nullptr) {
                std::fprintf(stderr, "blitz-sim: cannot open the script\n");
            } else {
                sim::runScript(game, script);
                if (script != stdin) std::fclose(script);
            }
            scriptEnded = true;
            window.quit();
        });
    }
    const int code = window.runMessageLoop();
    // Present may wait on the window's thread, so keep dispatching messages
    // until the render thread is out of its loop.
    renderer.requestStop();
    while (!renderer.stopped()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(1);
    }
    renderer.stop();
    // ExitProcess kills the threads still running wherever they are, and under Wine a thread killed inside
    // the system's C library (freeing memory, or ending itself) can leave its heap broken for the rest of the
    // exit, which then crashes ("malloc_consolidate(): unaligned fastbin chunk detected"). So the exit waits
    // for what it can: the graphics driver's threads to finish their commands, and a driver whose script is
    // ending (a quit action is followed by the end of the script) to end. One still reading standard input
    // would never return: it is left to ExitProcess.
    renderer.drain();
    if (driver.joinable()) {
        const ULONGLONG deadline = GetTickCount64() + 2000;
        while (!scriptEnded && GetTickCount64() < deadline) Sleep(1);
        if (scriptEnded)
            driver.join();
        else
            driver.detach();
    }
    std::fflush(stdout);
    // A game ends with ExitProcess; a DLL inside it gets its detach notice.
    ExitProcess(static_cast<UINT>(code));
}

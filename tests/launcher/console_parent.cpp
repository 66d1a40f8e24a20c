// console_parent.exe PROGRAM [ARGUMENTS...]: starts PROGRAM from a console of its own as a command prompt
// starts a windowed program (no standard handles handed over, nothing inherited), waits for its end and
// prints "console exit=N text=\"...\"" (UTF-8): the console's visible rows, trailing blanks cut, joined
// by line feeds. The launcher's end-to-end tests read what `--quiet` wrote to its parent's console with it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "report_text.h"

namespace {

std::wstring consoleText() {
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (screen == INVALID_HANDLE_VALUE) return L"<no console>";
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        const SHORT width = info.dwSize.X;
        std::wstring row(static_cast<std::size_t>(width), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(width), COORD{0, y}, &read);
            std::wstring line = row.substr(0, read);
            line.erase(line.find_last_not_of(L' ') + 1);
            if (!text.empty() || !line.empty()) text += line + L"\n";
        }
    }
    CloseHandle(screen);
    while (!text.empty() && text.back() == L'\n') text.pop_back();
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    // The report goes where the test reads it, not into the console being read.
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::printf("console error=%lu\n", GetLastError());
        return 1;
    }
    std::wstring commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += L' ';
        commandLine += L'"' + std::wstring(argv[i]) + L'"';
    }
    // On Windows a windowed program started from a console gets none of the console's handles; Wine would
    // hand on the parent's, so they are taken away first.
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        std::printf("console error=%lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(started.hProcess, 120'000);
    DWORD exitCode = 0;
    GetExitCodeProcess(started.hProcess, &exitCode);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);

    const std::string line =
        "console exit=" + std::to_string(exitCode) + " text=" + qk::test::quotedReport(consoleText()) + "\n";
    DWORD written = 0;
    WriteFile(report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 0;
}

// box_closer.exe TITLE SECONDS: waits for a message box with that title in any
// process, prints "box text=\"...\"" (UTF-8) and presses OK; "box timeout" when
// none appears. The launcher's end-to-end tests read its boxes with it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "report_text.h"

namespace {

// The text control of a standard message box, as Windows and Wine both number it.
constexpr int kMessageBoxTextId = 0xFFFF;

struct Search {
    const wchar_t* title;
    HWND found = nullptr;
};

HWND findBox(const wchar_t* title) {
    Search search{title};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            if (!IsWindowVisible(window) || std::wcscmp(className, L"#32770") != 0 ||
                std::wcscmp(text, s.title) != 0)
                return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtof(argv[2]) * 1000);
    HWND box = nullptr;
    while ((box = findBox(argv[1])) == nullptr) {
        if (static_cast<LONG>(GetTickCount() - deadline) >= 0) {
            std::puts("box timeout");
            return 1;
        }
        Sleep(50);
    }
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, kMessageBoxTextId, text, 4096);
    const std::string line = "box text=" + qk::test::quotedReport(text);
    std::puts(line.c_str());
    std::fflush(stdout);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}

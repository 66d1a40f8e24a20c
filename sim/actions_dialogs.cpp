// Message boxes that the DLL shows inside the game: found by title, read and
// answered as a player would.
#include <windows.h>

#include <chrono>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// The text control of a standard message box, as Windows and Wine both number it.
constexpr int kMessageBoxTextId = 0xFFFF;

struct BoxSearch {
    std::wstring title;
    HWND found = nullptr;
};

// A visible dialog of this process with exactly the given title.
HWND findBox(const std::wstring& title) {
    BoxSearch search{title};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<BoxSearch*>(param);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            if (std::wstring(className) != L"#32770") return TRUE;
            wchar_t text[256] = {};
            GetWindowTextW(window, text, 256);
            if (s.title != text) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The push buttons of a dialog, by the name of their command: "OK,Cancel".
std::string buttonNames(HWND box) {
    std::string names;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(child, className, 16);
            if (std::wstring(className) != L"Button" || !IsWindowVisible(child)) return TRUE;
            auto& list = *reinterpret_cast<std::string*>(param);
            const int id = GetDlgCtrlID(child);
            const char* name = id == IDOK       ? "OK"
                               : id == IDCANCEL ? "Cancel"
                               : id == IDYES    ? "Yes"
                               : id == IDNO     ? "No"
                                                : "other";
            if (!list.empty()) list += ',';
            list += name;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&names));
    return names;
}

// Which of the standard icons the box shows, matched by the shared icon handle.
std::string iconName(HWND box) {
    std::string name = "none";
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) -> BOOL {
            const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            if (icon == nullptr) return TRUE;
            auto& result = *reinterpret_cast<std::string*>(param);
            result = icon == LoadIconW(nullptr, IDI_WARNING)       ? "warning"
                     : icon == LoadIconW(nullptr, IDI_ERROR)       ? "error"
                     : icon == LoadIconW(nullptr, IDI_INFORMATION) ? "information"
                     : icon == LoadIconW(nullptr, IDI_QUESTION)    ? "question"
                                                                   : "other";
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&name));
    return name;
}

// close-box TITLE [SECONDS]: waits for the box, reports its text, owner, buttons,
// icon and whether it is the foreground window, then presses OK and waits until
// it is gone. "close-box timeout" when no such box appears in time.
ActionRegistration closeBox("close-box", [](Game& game, const ActionArgs& args) -> std::string {
    if (args.words.empty()) return "error=" + quote("no title");
    const std::wstring title = widen(args.words[0]);
    const double seconds = args.words.size() > 1 ? std::atof(args.words[1].c_str()) : 10.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    HWND box = nullptr;
    while ((box = findBox(title)) == nullptr) {
        if (std::chrono::steady_clock::now() >= deadline) return "timeout";
        Sleep(50);
    }
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, kMessageBoxTextId, text, 2048);
    const HWND owner = GetWindow(box, GW_OWNER);
    std::string result = "text=" + quote(toUtf8(text));
    result += std::string(" owner=") + (owner == game.window.handle() ? "game"
                                        : owner == nullptr            ? "none"
                                                                      : "other");
    result += " buttons=" + buttonNames(box);
    result += " icon=" + iconName(box);
    result += std::string(" foreground=") + (GetForegroundWindow() == box ? "1" : "0");

    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    const auto closeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (IsWindow(box) && std::chrono::steady_clock::now() < closeDeadline) Sleep(20);
    result += std::string(" closed=") + (IsWindow(box) ? "0" : "1");
    return result;
});

}  // namespace
}  // namespace sim

#include "sim/game_window.h"

#include <cstdio>
#include <mutex>

namespace sim {
namespace {

constexpr UINT kSyncMessage = WM_APP + 1;
constexpr UINT kCallMessage = WM_APP + 2;  // lParam: a function to run on the window's thread

HWND mainWindow = nullptr;
DWORD mainThreadId = 0;
std::mutex inputMutex;
std::vector<std::string> inputLog;
std::vector<WPARAM> charLog;  // every WM_CHAR's wParam at full width: the text the player typed

const char* inputMessageName(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
            return "WM_KEYDOWN";
        case WM_KEYUP:
            return "WM_KEYUP";
        case WM_CHAR:
            return "WM_CHAR";
        case WM_SYSKEYDOWN:
            return "WM_SYSKEYDOWN";
        case WM_SYSKEYUP:
            return "WM_SYSKEYUP";
        case WM_MOUSEMOVE:
            return "WM_MOUSEMOVE";
        case WM_LBUTTONDOWN:
            return "WM_LBUTTONDOWN";
        case WM_LBUTTONUP:
            return "WM_LBUTTONUP";
        case WM_LBUTTONDBLCLK:
            return "WM_LBUTTONDBLCLK";
        case WM_RBUTTONDOWN:
            return "WM_RBUTTONDOWN";
        case WM_RBUTTONUP:
            return "WM_RBUTTONUP";
        case WM_MBUTTONDOWN:
            return "WM_MBUTTONDOWN";
        case WM_MBUTTONUP:
            return "WM_MBUTTONUP";
        case WM_MOUSEWHEEL:
            return "WM_MOUSEWHEEL";
        default:
            return nullptr;
    }
}

struct Call {
    void (*fn)(void*);
    void* context;
};

LRESULT CALLBACK gameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (const char* name = inputMessageName(message)) {
        char entry[64];
        if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR || message == WM_SYSKEYDOWN ||
            message == WM_SYSKEYUP) {
            std::snprintf(entry, sizeof entry, "%s:0x%02X", name, static_cast<unsigned>(wParam));
        } else {
            std::snprintf(entry, sizeof entry, "%s", name);
        }
        std::lock_guard lock(inputMutex);
        inputLog.emplace_back(entry);
        if (message == WM_CHAR) charLog.push_back(wParam);
        return 0;
    }
    switch (message) {
        case kSyncMessage:
            SetEvent(reinterpret_cast<HANDLE>(lParam));
            return 0;
        case kCallMessage: {
            auto* call = reinterpret_cast<Call*>(lParam);
            call->fn(call->context);
            return 0;
        }
        case WM_CLOSE:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

template <typename F>
void runOnWindowThread(HWND window, F&& f) {
    if (GetCurrentThreadId() == mainThreadId) {
        f();
        return;
    }
    Call call{[](void* c) { (*static_cast<F*>(c))(); }, &f};
    SendMessageW(window, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

}  // namespace

bool GameWindow::create(int clientWidth, int clientHeight, bool visible) {
    mainThreadId = GetCurrentThreadId();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = gameWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = L"BlitzSimWindow";
    if (!RegisterClassExW(&windowClass)) return false;

    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"Blitz (simulated)", WS_OVERLAPPEDWINDOW, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    if (window_ == nullptr) return false;
    mainWindow = window_;
    if (visible) {
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
    }
    return true;
}

int GameWindow::runMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void GameWindow::quit() {
    PostThreadMessageW(mainThreadId, WM_QUIT, 0, 0);
}

void GameWindow::post(UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessageW(window_, message, wParam, lParam);
    sync();
}

void GameWindow::sync() {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PostMessageW(window_, kSyncMessage, 0, reinterpret_cast<LPARAM>(done));
    WaitForSingleObject(done, 10000);
    CloseHandle(done);
}

void GameWindow::show(bool visible) {
    runOnWindowThread(window_, [&] { ShowWindow(window_, visible ? SW_SHOWNORMAL : SW_HIDE); });
}

void GameWindow::resizeClient(int width, int height) {
    runOnWindowThread(window_, [&] {
        RECT frame{0, 0, width, height};
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void GameWindow::bringToFront() {
    runOnWindowThread(window_, [&] {
        SetForegroundWindow(window_);
        SetActiveWindow(window_);
        SetFocus(window_);
    });
}

POINT GameWindow::clientToScreen(int x, int y) const {
    POINT point{x, y};
    ClientToScreen(window_, &point);
    return point;
}

SIZE GameWindow::clientSize() const {
    RECT client{};
    GetClientRect(window_, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

std::vector<std::string> GameWindow::takeInputLog() {
    std::lock_guard lock(inputMutex);
    std::vector<std::string> taken;
    taken.swap(inputLog);
    return taken;
}

std::vector<WPARAM> GameWindow::takeCharLog() {
    std::lock_guard lock(inputMutex);
    std::vector<WPARAM> taken;
    taken.swap(charLog);
    return taken;
}

}  // namespace sim

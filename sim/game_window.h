#pragma once
// The game's top-level window, its own window procedure and the main thread's
// message loop. Input messages that reach the game's procedure are recorded so
// that tests can see what an overlay let through.
#include <windows.h>

#include <string>
#include <vector>

namespace sim {

class GameWindow {
public:
    /// Creates the window with the given client size, shown or hidden.
    bool create(int clientWidth, int clientHeight, bool visible);
    HWND handle() const { return window_; }

    /// Dispatches messages until quit() is called. Main thread only.
    int runMessageLoop();
    /// Ends the message loop from any thread.
    void quit();

    /// Posts a message and returns once the main thread has handled everything
    /// posted before it.
    void post(UINT message, WPARAM wParam, LPARAM lParam);
    /// Returns once the message thread has handled every message posted so far.
    void sync();

    /// Runs on the main thread (the window's own thread), from any thread.
    void show(bool visible);
    void resizeClient(int width, int height);
    void bringToFront();
    POINT clientToScreen(int x, int y) const;
    SIZE clientSize() const;

    /// Input messages that reached the game's own procedure since the last call.
    std::vector<std::string> takeInputLog();
    /// The wParam of every WM_CHAR that reached the game's own procedure since the last call.
    std::vector<WPARAM> takeCharLog();

private:
    HWND window_ = nullptr;
};

}  // namespace sim

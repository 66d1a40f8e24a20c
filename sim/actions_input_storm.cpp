// Input at full rate: the window's thread handles a stream of mouse, keyboard, character and focus messages
// as fast as they can be posted, while the render thread presents (as fast as it can with --fps 0).
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// A fixed sequence, so that a run that fails can be run again as it was.
class Pseudorandom {
public:
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    std::uint64_t state_ = 0x5eed;
};

// input-storm SECONDS X0 Y0 X1 Y1: posts input to the game window for SECONDS: moves, left-button presses
// and releases and wheel turns inside the client rectangle (X0,Y0)-(X1,Y1), letter keys with their
// characters, focus losses and regains, and now and then Insert twice. The messages that reach the game's own
// procedure are not kept for `messages`.
ActionRegistration storm("input-storm", [](Game& game, const ActionArgs& args) -> std::string {
    if (args.words.size() < 5) return "error=" + quote("usage: input-storm SECONDS X0 Y0 X1 Y1");
    const double seconds = std::atof(args.words[0].c_str());
    const int x0 = std::atoi(args.words[1].c_str()), y0 = std::atoi(args.words[2].c_str());
    const int x1 = std::atoi(args.words[3].c_str()), y1 = std::atoi(args.words[4].c_str());
    if (x1 <= x0 || y1 <= y0) return "error=" + quote("empty rectangle");
    const HWND window = game.window.handle();
    Pseudorandom random;
    long posted = 0;
    bool buttonDown = false;
    const std::uint64_t firstFrame = game.renderer.frames();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
        if (PostMessageW(window, message, wParam, lParam)) ++posted;
    };
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i) {
            const int x = x0 + static_cast<int>(random.next(static_cast<std::uint32_t>(x1 - x0)));
            const int y = y0 + static_cast<int>(random.next(static_cast<std::uint32_t>(y1 - y0)));
            send(WM_MOUSEMOVE, buttonDown ? MK_LBUTTON : 0, MAKELPARAM(x, y));
            switch (random.next(8)) {
                case 0:
                    send(buttonDown ? WM_LBUTTONUP : WM_LBUTTONDOWN, buttonDown ? 0 : MK_LBUTTON,
                         MAKELPARAM(x, y));
                    buttonDown = !buttonDown;
                    break;
                case 1: {
                    const POINT screen = game.window.clientToScreen(x, y);
                    send(WM_MOUSEWHEEL, MAKEWPARAM(0, random.next(2) != 0 ? WHEEL_DELTA : -WHEEL_DELTA),
                         MAKELPARAM(screen.x, screen.y));
                    break;
                }
                case 2: {
                    const WPARAM letter = 'A' + random.next(26);
                    send(WM_KEYDOWN, letter, 1);
                    send(WM_CHAR, letter - 'A' + 'a', 1);
                    send(WM_KEYUP, letter, 1 | (LPARAM(3) << 30));
                    break;
                }
                case 3:
                    if (random.next(16) == 0) {
                        send(WM_KILLFOCUS, 0, 0);
                        send(WM_SETFOCUS, 0, 0);
                    }
                    break;
                default:
                    break;
            }
        }
        if (random.next(8) == 0) {
            // Hidden and shown again, perhaps between two frames, perhaps with the button down.
            for (int twice = 0; twice < 2; ++twice) {
                send(WM_KEYDOWN, VK_INSERT, 1 | (LPARAM(1) << 24));
                send(WM_KEYUP, VK_INSERT, 1 | (LPARAM(1) << 24) | (LPARAM(3) << 30));
            }
        }
        // Keeps the window's queue short: Windows refuses posts beyond ten thousand waiting messages.
        game.window.sync();
    }
    if (buttonDown) send(WM_LBUTTONUP, 0, MAKELPARAM(x0, y0));
    game.window.sync();
    game.window.takeInputLog();
    game.window.takeCharLog();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    std::snprintf(text, sizeof text, "messages=%ld frames=%llu seconds=%.3f", posted,
                  static_cast<unsigned long long>(game.renderer.frames() - firstFrame), elapsed);
    return text;
});

}  // namespace
}  // namespace sim

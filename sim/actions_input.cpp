// Keyboard and mouse input, delivered to the game's window as a player's would be.
#include <windows.h>

#include <cctype>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// Insert, Escape, Enter, Space, Tab, Backspace, the arrows, Home, End, F1-F12, letters and digits.
UINT virtualKey(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "insert") return VK_INSERT;
    if (name == "escape" || name == "esc") return VK_ESCAPE;
    if (name == "enter" || name == "return") return VK_RETURN;
    if (name == "space") return VK_SPACE;
    if (name == "tab") return VK_TAB;
    if (name == "backspace") return VK_BACK;
    if (name == "up") return VK_UP;
    if (name == "down") return VK_DOWN;
    if (name == "left") return VK_LEFT;
    if (name == "right") return VK_RIGHT;
    if (name == "home") return VK_HOME;
    if (name == "end") return VK_END;
    if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]))) {
        const int n = std::atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12) return VK_F1 + n - 1;
    }
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<UINT>(std::toupper(static_cast<unsigned char>(name[0])));
    return 0;
}

LPARAM keyLParam(UINT key, bool up, bool repeated) {
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    LPARAM value = 1 | (static_cast<LPARAM>(scan) << 16);
    const bool extended = key == VK_INSERT || key == VK_UP || key == VK_DOWN || key == VK_LEFT ||
                          key == VK_RIGHT || key == VK_HOME || key == VK_END;
    if (extended) value |= LPARAM(1) << 24;
    if (repeated || up) value |= LPARAM(1) << 30;
    if (up) value |= LPARAM(1) << 31;
    return value;
}

std::string sendKey(Game& game, const ActionArgs& args, bool down, bool up) {
    const std::string name = args.words.empty() ? "" : args.words[0];
    const UINT key = virtualKey(name);
    if (key == 0) return "error=" + quote("unknown key " + name);
    const bool repeated = args.words.size() > 1 && args.words[1] == "repeat";
    if (down) {
        game.window.post(WM_KEYDOWN, key, keyLParam(key, false, repeated));
        // What TranslateMessage would make of a printable key.
        if (std::isalnum(static_cast<unsigned char>(name[0])) && name.size() == 1)
            game.window.post(WM_CHAR, static_cast<WPARAM>(std::tolower(static_cast<unsigned char>(name[0]))),
                             keyLParam(key, false, repeated));
    }
    if (up) game.window.post(WM_KEYUP, key, keyLParam(key, true, false));
    return name;
}

ActionRegistration key("key",
                       [](Game& game, const ActionArgs& args) { return sendKey(game, args, true, true); });
ActionRegistration keyDown("key-down", [](Game& game, const ActionArgs& args) {
    return sendKey(game, args, true, false);
});
ActionRegistration keyUp("key-up",
                         [](Game& game, const ActionArgs& args) { return sendKey(game, args, false, true); });

bool point(const ActionArgs& args, int& x, int& y) {
    if (args.words.size() < 2) return false;
    x = std::atoi(args.words[0].c_str());
    y = std::atoi(args.words[1].c_str());
    return true;
}

// The UI library reads the cursor position from the system, not from the
// message, so the real cursor is placed first.
void moveTo(Game& game, int x, int y, WPARAM buttons) {
    game.window.bringToFront();
    const POINT screen = game.window.clientToScreen(x, y);
    SetCursorPos(screen.x, screen.y);
    game.window.post(WM_MOUSEMOVE, buttons, MAKELPARAM(x, y));
}

std::string coordinates(int x, int y) {
    return std::to_string(x) + " " + std::to_string(y);
}

ActionRegistration mouseMove("mouse-move", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: mouse-move X Y");
    moveTo(game, x, y, 0);
    return coordinates(x, y);
});

// Only the real cursor moves; no message is posted. Where the pointer goes outside the window, the game
// hears of it only as the system tells it (a leave notice, if it asked for one).
ActionRegistration cursorTo("cursor-to", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: cursor-to X Y");
    const POINT screen = game.window.clientToScreen(x, y);
    SetCursorPos(screen.x, screen.y);
    return coordinates(x, y);
});

ActionRegistration mouseDown("mouse-down", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: mouse-down X Y");
    moveTo(game, x, y, 0);
    game.window.post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    return coordinates(x, y);
});

ActionRegistration mouseUp("mouse-up", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: mouse-up X Y");
    moveTo(game, x, y, MK_LBUTTON);
    game.window.post(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    return coordinates(x, y);
});

// A click spread over frames: a UI that samples input once per frame must see
// the button down in one frame and up in a later one.
ActionRegistration click("click", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: click X Y");
    moveTo(game, x, y, 0);
    game.renderer.waitFrames(2);
    game.window.post(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    game.renderer.waitFrames(2);
    game.window.post(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    game.renderer.waitFrames(2);
    return coordinates(x, y);
});

ActionRegistration doubleClick("double-click", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y)) return "error=" + quote("usage: double-click X Y");
    moveTo(game, x, y, 0);
    game.window.post(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
    game.window.post(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    return coordinates(x, y);
});

ActionRegistration wheel("wheel", [](Game& game, const ActionArgs& args) -> std::string {
    int x, y;
    if (!point(args, x, y) || args.words.size() < 3) return "error=" + quote("usage: wheel X Y DELTA");
    const int delta = std::atoi(args.words[2].c_str());
    moveTo(game, x, y, 0);
    const POINT screen = game.window.clientToScreen(x, y);
    game.window.post(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<short>(delta)), MAKELPARAM(screen.x, screen.y));
    return coordinates(x, y) + " " + std::to_string(delta);
});

}  // namespace
}  // namespace sim

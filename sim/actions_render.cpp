// Actions on the swap chain: resizing and reading back what was presented.
#include <cstdio>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// resize W H: the window's client area and then ResizeBuffers, as a game does
// when its window changes size.
ActionRegistration resize("resize", [](Game& game, const ActionArgs& args) -> std::string {
    if (args.words.size() < 2) return "error=" + quote("usage: resize W H");
    const int width = std::atoi(args.words[0].c_str());
    const int height = std::atoi(args.words[1].c_str());
    game.window.resizeClient(width, height);
    const HRESULT hr = game.renderer.resize(width, height);
    char text[64];
    std::snprintf(text, sizeof text, "%d %d hr=0x%08lX", width, height, static_cast<unsigned long>(hr));
    return text;
});

// screenshot FILE.png: the back buffer as the last Present showed it.
ActionRegistration screenshot("screenshot", [](Game& game, const ActionArgs& args) -> std::string {
    int width = 0, height = 0;
    if (!game.renderer.screenshot(widen(args.rest), width, height)) return quote(args.rest) + " failed";
    return quote(args.rest) + " " + std::to_string(width) + " " + std::to_string(height);
});

// present-test: a Present with DXGI_PRESENT_TEST between two frames, over a back buffer cleared to the game's
// picture; `changed` counts the pixels that something drew into it all the same.
ActionRegistration presentTest("present-test", [](Game& game, const ActionArgs&) -> std::string {
    long changed = -1;
    const HRESULT hr = game.renderer.presentTest(changed);
    char text[64];
    std::snprintf(text, sizeof text, "hr=0x%08lX changed=%ld", static_cast<unsigned long>(hr), changed);
    return text;
});

}  // namespace
}  // namespace sim

// Text typed to the game: characters as the system hands them to a window, and what the game's own window
// procedure received of them.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/actions.h"

namespace sim {
namespace {

std::string hexUnits(const std::vector<WPARAM>& units) {
    std::string text;
    for (const WPARAM unit : units) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s%04X", text.empty() ? "" : ",", static_cast<unsigned>(unit));
        text += hex;
    }
    return text;
}

// char CODEPOINT: the character (hexadecimal, "U+" optional) as WM_CHAR, one UTF-16 unit per message as the
// system posts it to a Unicode window (a character beyond U+FFFF comes as its two surrogates).
ActionRegistration typeChar("char", [](Game& game, const ActionArgs& args) -> std::string {
    std::string text = args.words.empty() ? "" : args.words[0];
    if (text.size() > 2 && (text[0] == 'U' || text[0] == 'u') && text[1] == '+') text = text.substr(2);
    char* end = nullptr;
    const unsigned long code = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end != '\0' || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return "error=" + quote("usage: char CODEPOINT");
    std::vector<WPARAM> units;
    if (code > 0xFFFF) {
        units.push_back(0xD800 + ((code - 0x10000) >> 10));
        units.push_back(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        units.push_back(code);
    }
    game.window.sync();
    game.window.takeCharLog();
    for (const WPARAM unit : units) game.window.post(WM_CHAR, unit, 1);
    const std::vector<WPARAM> received = game.window.takeCharLog();
    return "sent=" + hexUnits(units) + " received=" + hexUnits(received) +
           " unicode=" + (IsWindowUnicode(game.window.handle()) ? "yes" : "no");
});

}  // namespace
}  // namespace sim

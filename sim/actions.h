#pragma once
// The action script: one action per line, one result line per action that
// begins with the action's name. Tests, the demo and outside checks drive the
// simulated game with it, so names and result lines only ever get added to.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/game_window.h"
#include "sim/renderer.h"

namespace sim {

struct Game {
    GameWindow& window;
    Renderer& renderer;
};

struct ActionArgs {
    std::vector<std::string> words;  // split at blanks; "double quotes" group words
    std::string rest;                // everything after the name, trimmed, outer quotes removed
};

/// Returns the text that follows the action's name on its result line.
using ActionHandler = std::string (*)(Game&, const ActionArgs&);

/// Registers an action at static initialisation; one per action, in any file.
struct ActionRegistration {
    ActionRegistration(const char* name, ActionHandler handler);
};

/// Runs every line of the script; returns after "quit" or at the end of input.
void runScript(Game& game, std::FILE* script);

/// A value for a result line: in double quotes, with \ " and control bytes escaped.
std::string quote(std::string_view text);

std::wstring widen(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);
/// The game's narrow form of a path: the process's ANSI code page.
std::string toAnsi(std::wstring_view wide);
std::string ansiToUtf8(std::string_view ansi);

/// How often each first line came back, per path opened (paths in the narrow code page).
using AnswerCounts = std::map<std::string, std::map<std::string, long>>;
/// The counts as a JSON object {path: {first line: count}}, paths in UTF-8.
std::string answersJson(const AnswerCounts& answers);

}  // namespace sim

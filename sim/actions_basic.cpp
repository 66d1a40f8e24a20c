// Actions about the process itself: loading a DLL, waiting, frames, the window.
#include <windows.h>

#include <chrono>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

int toInt(const ActionArgs& args, std::size_t index, int fallback) {
    return index < args.words.size() ? std::atoi(args.words[index].c_str()) : fallback;
}

std::string readWholeShared(const wchar_t* path) {
    // The DLL's logger holds the file open for writing; share everything.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(file);
    return text;
}

ActionRegistration load("load", [](Game&, const ActionArgs& args) -> std::string {
    HMODULE module = LoadLibraryW(widen(args.rest).c_str());
    if (module == nullptr) return "failed error=" + std::to_string(GetLastError());
    return "ok";
});

// wait-log TEXT SECONDS: TEXT is everything between the name and the last word.
ActionRegistration waitLog("wait-log", [](Game&, const ActionArgs& args) -> std::string {
    std::string text = args.rest;
    double seconds = 10;
    const auto lastSpace = text.find_last_of(" \t");
    if (lastSpace != std::string::npos) {
        seconds = std::atof(text.c_str() + lastSpace + 1);
        text.resize(lastSpace);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (readWholeShared(L"quendakit\\quendakit.log.txt").find(text) != std::string::npos) return "found";
        Sleep(50);
    } while (std::chrono::steady_clock::now() < deadline);
    return "timeout";
});

ActionRegistration logExists("log-exists", [](Game&, const ActionArgs&) -> std::string {
    return GetFileAttributesW(L"quendakit\\quendakit.log.txt") != INVALID_FILE_ATTRIBUTES ? "yes" : "no";
});

ActionRegistration sleepAction("sleep", [](Game&, const ActionArgs& args) -> std::string {
    Sleep(static_cast<DWORD>(toInt(args, 0, 0)));
    return std::to_string(toInt(args, 0, 0));
});

ActionRegistration quit("quit", [](Game& game, const ActionArgs&) -> std::string {
    game.window.quit();
    return {};
});

ActionRegistration frames("frames", [](Game& game, const ActionArgs& args) -> std::string {
    const int count = toInt(args, 0, 1);
    return std::to_string(count) +
           (game.renderer.waitFrames(static_cast<std::uint64_t>(count)) ? " done" : " timeout");
});

// fps SECONDS: frames presented per second over the given time.
ActionRegistration fps("fps", [](Game& game, const ActionArgs& args) -> std::string {
    const double seconds = args.words.empty() ? 2.0 : std::atof(args.words[0].c_str());
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t first = game.renderer.frames();
    Sleep(static_cast<DWORD>(seconds * 1000));
    const std::uint64_t counted = game.renderer.frames() - first;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    std::snprintf(text, sizeof text, "value=%.2f frames=%llu seconds=%.3f", counted / elapsed,
                  static_cast<unsigned long long>(counted), elapsed);
    return text;
});

ActionRegistration window("window", [](Game& game, const ActionArgs&) -> std::string {
    const SIZE size = game.window.clientSize();
    char text[128];
    std::snprintf(text, sizeof text, "client=%ldx%ld visible=%d foreground=%d", size.cx, size.cy,
                  IsWindowVisible(game.window.handle()) ? 1 : 0,
                  GetForegroundWindow() == game.window.handle() ? 1 : 0);
    return text;
});

ActionRegistration showWindow("show-window", [](Game& game, const ActionArgs&) -> std::string {
    game.window.show(true);
    return "ok";
});

ActionRegistration hideWindow("hide-window", [](Game& game, const ActionArgs&) -> std::string {
    game.window.show(false);
    return "ok";
});

// messages: the input messages that reached the game's own window procedure
// since the last "messages".
ActionRegistration messages("messages", [](Game& game, const ActionArgs&) -> std::string {
    game.window.sync();
    const auto taken = game.window.takeInputLog();
    std::string text = "count=" + std::to_string(taken.size());
    for (const auto& entry : taken) text += " " + entry;
    return text;
});

}  // namespace
}  // namespace sim

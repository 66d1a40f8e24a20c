#include "sim/actions.h"

#include <windows.h>

#include <cstring>
#include <map>

namespace sim {
namespace {

std::map<std::string, ActionHandler>& registry() {
    static std::map<std::string, ActionHandler> actions;
    return actions;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string word;
        if (text[i] == '"') {
            const auto end = text.find('"', i + 1);
            word = std::string(
                text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const auto end = text.find_first_of(" \t", i);
            word =
                std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? text.size() : end;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

ActionRegistration::ActionRegistration(const char* name, ActionHandler handler) {
    registry()[name] = handler;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

namespace {
std::string narrowIn(UINT codePage, std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length,
                        nullptr, nullptr);
    return narrow;
}
}  // namespace

std::string toUtf8(std::wstring_view wide) {
    return narrowIn(CP_UTF8, wide);
}
std::string toAnsi(std::wstring_view wide) {
    return narrowIn(CP_ACP, wide);
}

std::string ansiToUtf8(std::string_view ansi) {
    if (ansi.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), length);
    return toUtf8(wide);
}

void runScript(Game& game, std::FILE* script) {
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, script) != nullptr) {
        const std::string line = trim(buffer);
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find_first_of(" \t");
        const std::string name = line.substr(0, space);
        ActionArgs args;
        if (space != std::string::npos) {
            args.rest = trim(std::string_view(line).substr(space));
            args.words = splitWords(args.rest);
            if (args.rest.size() >= 2 && args.rest.front() == '"' && args.rest.back() == '"')
                args.rest = args.rest.substr(1, args.rest.size() - 2);
        }
        const auto found = registry().find(name);
        std::string result;
        if (found == registry().end()) {
            result = name + " error=" + quote("unknown action");
        } else {
            const std::string text = found->second(game, args);
            result = text.empty() ? name : name + " " + text;
        }
        std::fputs(result.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (name == "quit") return;
    }
}

std::string answersJson(const AnswerCounts& answers) {
    std::string json = "{";
    for (auto pathIt = answers.begin(); pathIt != answers.end(); ++pathIt) {
        if (pathIt != answers.begin()) json += ",";
        json += quote(ansiToUtf8(pathIt->first)) + ":{";
        for (auto lineIt = pathIt->second.begin(); lineIt != pathIt->second.end(); ++lineIt) {
            if (lineIt != pathIt->second.begin()) json += ",";
            json += quote(lineIt->first) + ":" + std::to_string(lineIt->second);
        }
        json += "}";
    }
    return json + "}";
}

}  // namespace sim

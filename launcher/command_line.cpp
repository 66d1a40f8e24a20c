#include "launcher/command_line.h"

namespace qk {
namespace {

wchar_t lowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

std::wstring lowerAscii(std::wstring_view text) {
    std::wstring lowered(text);
    for (wchar_t& c : lowered) c = lowerAscii(c);
    return lowered;
}

}  // namespace

LaunchRequest parseLaunchArguments(const std::vector<std::wstring>& arguments) {
    LaunchRequest request;
    std::size_t next = 0;
    for (; next < arguments.size(); ++next) {
        if (arguments[next] == L"--quiet") {
            request.quiet = true;
        } else if (arguments[next] == L"--") {
            ++next;
            break;
        } else {
            break;
        }
    }
    if (next < arguments.size() && (hasExeSuffix(arguments[next]) || hasShortcutSuffix(arguments[next]))) {
        request.gamePath = arguments[next++];
    }
    request.gameArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    return request;
}

std::wstring quoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Backslashes are literal except in a run that ends at a quote: there each one is
    // doubled, and the quote itself escaped, which is how the C runtime splits arguments.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so a trailing run must be doubled too.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring buildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    // The program name is read by different rules (no escapes, up to the next quote),
    // and a path cannot hold a quote, so it is only ever wrapped.
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    for (const auto& argument : arguments) {
        line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

bool hasExeSuffix(std::wstring_view name) {
    return name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == L".exe";
}

bool hasShortcutSuffix(std::wstring_view name) {
    return name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == L".lnk";
}

bool isFullPath(std::wstring_view path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() >= 3 && path[1] == L':' && separator(path[2])) {
        const wchar_t drive = lowerAscii(path[0]);
        return drive >= L'a' && drive <= L'z';
    }
    return path.size() > 2 && separator(path[0]) && separator(path[1]);
}

bool looksLikeGame(std::wstring_view fileName) {
    return lowerAscii(fileName).find(L"blitz") != std::wstring::npos;
}

std::wstring folderOf(std::wstring_view path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring_view::npos) return {};
    if (slash > 0 && path[slash - 1] == L':') return std::wstring(path.substr(0, slash + 1));
    return std::wstring(path.substr(0, slash));
}

std::wstring fileNameOf(std::wstring_view path) {
    const auto slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring joinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring joined(folder);
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    return joined + std::wstring(name);
}

std::optional<std::wstring> pickGameExecutable(const std::vector<std::wstring>& fileNames,
                                               std::wstring_view launcherName,
                                               std::vector<std::wstring>* ambiguous) {
    const std::wstring self = lowerAscii(launcherName);
    std::vector<std::wstring> candidates;
    for (const auto& name : fileNames) {
        if (hasExeSuffix(name) && looksLikeGame(name) && lowerAscii(name) != self) candidates.push_back(name);
    }
    if (candidates.size() == 1) return candidates.front();
    if (ambiguous != nullptr) *ambiguous = candidates.size() > 1 ? candidates : std::vector<std::wstring>{};
    return std::nullopt;
}

}  // namespace qk

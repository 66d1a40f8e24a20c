#pragma once
// The text a launcher test helper reports, as its end-to-end test reads it: UTF-8 in double quotes, a quote
// or backslash escaped by a backslash, a line break as \x0A or \x0D so that the report stays one line.
#include <windows.h>

#include <string>

namespace qk::test {

inline std::string utf8(const std::wstring& wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

inline std::string quotedReport(const std::wstring& text) {
    std::string line = "\"";
    for (const char c : utf8(text)) {
        if (c == '\\' || c == '"') line += '\\';
        if (c == '\n' || c == '\r') {
            line += c == '\n' ? "\\x0A" : "\\x0D";
            continue;
        }
        line += c;
    }
    return line + '"';
}

}  // namespace qk::test

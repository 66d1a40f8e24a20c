// Actions that hold the game folder's files the way another program can: open with no sharing at all, so
// that every other open, rename or delete of them fails with a sharing violation until they are let go, or
// sharing only some of reading, writing and deleting.
#include <windows.h>

#include <map>
#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// Path (as written in the script) -> the handle that holds it.
std::map<std::string, HANDLE>& heldFiles() {
    static std::map<std::string, HANDLE> held;
    return held;
}

// lock-file PATH: opens a file or folder for reading and writing, sharing nothing.
ActionRegistration lockFile("lock-file", [](Game&, const ActionArgs& args) -> std::string {
    if (heldFiles().count(args.rest)) return "path=" + quote(args.rest) + " locked=yes";
    const std::wstring path = widen(args.rest);
    // Backup semantics let the same call hold a folder.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot always be opened for writing; reading alone still denies everyone else.
        handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return "path=" + quote(args.rest) + " locked=no error=" + std::to_string(GetLastError());
    heldFiles()[args.rest] = handle;
    return "path=" + quote(args.rest) + " locked=yes";
});

// unlock-file PATH: lets go of what lock-file holds.
ActionRegistration unlockFile("unlock-file", [](Game&, const ActionArgs& args) -> std::string {
    auto it = heldFiles().find(args.rest);
    if (it == heldFiles().end()) return "path=" + quote(args.rest) + " unlocked=no";
    CloseHandle(it->second);
    heldFiles().erase(it);
    return "path=" + quote(args.rest) + " unlocked=yes";
});

// hold-file SHARING PATH: opens a file for reading, letting others share only what SHARING names: "none"
// or a comma list of read, write and delete (a sync client or an editor that keeps a file open). Let go
// with unlock-file PATH.
ActionRegistration holdFile("hold-file", [](Game&, const ActionArgs& args) -> std::string {
    if (args.words.size() < 2) return "held=no error=usage";
    const std::string& sharing = args.words[0];
    // The path is everything after the first word, blanks included.
    std::string path = args.rest.substr(args.rest.find_first_of(" \t"));
    path.erase(0, path.find_first_not_of(" \t"));
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    DWORD share = 0;
    std::string rest = sharing == "none" ? std::string() : sharing;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string word = rest.substr(0, comma);
        if (word == "read")
            share |= FILE_SHARE_READ;
        else if (word == "write")
            share |= FILE_SHARE_WRITE;
        else if (word == "delete")
            share |= FILE_SHARE_DELETE;
        else
            return "path=" + quote(path) + " held=no error=sharing";
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    if (heldFiles().count(path)) return "path=" + quote(path) + " held=no error=already-held";
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "path=" + quote(path) + " held=no error=" + std::to_string(GetLastError());
    heldFiles()[path] = handle;
    return "path=" + quote(path) + " held=yes";
});

}  // namespace
}  // namespace sim

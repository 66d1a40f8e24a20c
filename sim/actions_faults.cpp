// Actions that hold the game folder's files the way another program can: open with no sharing at all, so
// that every other open, rename or delete of them fails with a sharing violation until they are let go.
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

}  // namespace
}  // namespace sim

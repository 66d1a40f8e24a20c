// Removing a file while the game runs, as a player or another program can.
#include <windows.h>

#include <string>

#include "sim/actions.h"

namespace sim {
namespace {

// remove-file PATH: deletes a file (relative to the game's folder, or absolute).
ActionRegistration removeFile("remove-file", [](Game&, const ActionArgs& args) -> std::string {
    if (!DeleteFileW(widen(args.rest).c_str()))
        return "path=" + quote(args.rest) + " removed=no error=" + std::to_string(GetLastError());
    return "path=" + quote(args.rest) + " removed=yes";
});

}  // namespace
}  // namespace sim

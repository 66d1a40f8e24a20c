#pragma once
// The simulated game's own file functions and what their bodies saw.
#include <cstdint>
#include <string>

extern "C" {
/// Opens a file for reading; returns its handle, or 0. Accepts null.
std::intptr_t GameCompressedCreate(const char* path, void* value, std::uint32_t flags);
/// 1 when the path names a regular file, else 0. Accepts null.
std::intptr_t GameStat(const char* path);
std::intptr_t GameCompressedCreateBody(const char* path, void* value, std::uint32_t flags);
std::intptr_t GameStatBody(const char* path);
}

namespace sim {

/// What the last body call on this thread received.
struct ReceivedCall {
    const char* pointer = nullptr;
    std::string path;  // narrow, as received
    // Since forgetReceived(): the first path received and how many calls there were (a hook may call the body
    // more than once for one call of the game's).
    std::string firstPath;
    int calls = 0;
};
const ReceivedCall& lastReceived();
/// Starts counting this thread's body calls afresh.
void forgetReceived();

/// While set on a thread, the bodies only record their argument and return 0,
/// so that a benchmark measures the call path and not the file system.
void setDryRun(bool dry);

/// Reads the first line (without CR LF) of an open file handle and closes it.
std::string readFirstLineAndClose(std::intptr_t handle);

}  // namespace sim

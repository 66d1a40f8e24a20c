#include "sim/game_files.h"

#include <windows.h>

namespace sim {
namespace {
// mingw-w64 runs thread_local destructors after the thread's storage is freed, which corrupts the heap
// when a thread ends; so each thread's record is made on first use and left to the process.
thread_local ReceivedCall* receivedHere = nullptr;
thread_local bool dryRun = false;

ReceivedCall& received() {
    if (receivedHere == nullptr) receivedHere = new ReceivedCall();
    return *receivedHere;
}

void record(const char* path) {
    if (received().calls++ == 0) received().firstPath = path != nullptr ? path : "";
    received().pointer = path;
    if (path == nullptr) {
        received().path.clear();
    } else {
        received().path.assign(path);
    }
}
}  // namespace

const ReceivedCall& lastReceived() {
    return received();
}
void forgetReceived() {
    received().calls = 0;
    received().firstPath.clear();
}
void setDryRun(bool dry) {
    dryRun = dry;
}

std::string readFirstLineAndClose(std::intptr_t handle) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    char buffer[512];
    DWORD got = 0;
    std::string line;
    if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) line.assign(buffer, got);
    CloseHandle(file);
    const auto end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    return line;
}

}  // namespace sim

extern "C" std::intptr_t GameCompressedCreateBody(const char* path, void*, std::uint32_t) {
    if (sim::dryRun) {
        sim::received().pointer = path;
        return 0;
    }
    sim::record(path);
    if (path == nullptr) return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<std::intptr_t>(file);
}

extern "C" std::intptr_t GameStatBody(const char* path) {
    if (sim::dryRun) {
        sim::received().pointer = path;
        return 0;
    }
    sim::record(path);
    if (path == nullptr) return 0;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

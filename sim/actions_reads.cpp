// Whole reads while mods change under the game: each traffic thread reads every byte of a file it opened, so
// a test tells a file replaced in one step (every read gives the old bytes or the new ones) from one that a
// read found cut off or half old, half new.
#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/actions.h"
#include "sim/file_traffic.h"

namespace sim {
namespace {

// Large enough that a big file costs few ReadFile calls, which go through the Wine server.
constexpr DWORD kChunk = 1 << 20;

// "SIZE:CRC32" of everything the handle reads to its end; the handle is closed.
std::string readDigestAndClose(std::intptr_t handle) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    // Per call, not thread_local: mingw-w64 frees a thread's storage before its thread_local destructors run.
    const auto buffer = std::make_unique<unsigned char[]>(kChunk);
    uLong crc = crc32(0, nullptr, 0);
    unsigned long long size = 0;
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer.get(), kChunk, &got, nullptr) != FALSE) && got > 0) {
        crc = crc32(crc, buffer.get(), got);
        size += got;
    }
    CloseHandle(file);
    if (!ok) return "<read failed>";
    char digest[40];
    std::snprintf(digest, sizeof digest, "%llu:%08lx", size, static_cast<unsigned long>(crc));
    return digest;
}

std::unique_ptr<FileTraffic>& traffic() {
    static std::unique_ptr<FileTraffic> running;
    return running;
}

// read-traffic-start N PATH...: N threads open the paths in turn, without pause, and read each file whole,
// until read-traffic-stop.
ActionRegistration start("read-traffic-start", [](Game&, const ActionArgs& args) -> std::string {
    return startTraffic(traffic(), args, "usage: read-traffic-start N PATH...", readDigestAndClose);
});

// read-traffic-stop: ends the traffic; the totals and, per path, how often each size and CRC-32 came back.
ActionRegistration stop("read-traffic-stop",
                        [](Game&, const ActionArgs&) -> std::string { return stopTraffic(traffic()); });

}  // namespace
}  // namespace sim

#pragma once
// Shared set-up of the fuzz programs: a silent log (millions of inputs would otherwise be millions of
// lines) and a scratch working folder for the code that works relative to the game's folder.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qk::fuzz {

/// Sends every log line to nowhere.
inline void silenceLog() {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

/// Makes a fresh folder `depth` levels below a per-process scratch folder and makes it the working
/// folder. The levels above are sentinels: a write that climbs out of the working folder lands in one of
/// them, where checkOnlyChild() notices it.
inline std::filesystem::path enterScratch(const char* name, int depth) {
    namespace fs = std::filesystem;
    fs::path top =
        fs::temp_directory_path() / ("qk-fuzz-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(top);
    fs::path work = top;
    for (int i = 0; i < depth; ++i) work /= "level" + std::to_string(i);
    work /= "game";
    fs::create_directories(work);
    fs::current_path(work);
    return work;
}

/// Aborts (a finding for the fuzzer) when `folder` holds anything but the entry `child`.
inline void checkOnlyChild(const std::filesystem::path& folder, const std::filesystem::path& child) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != child) {
            std::fprintf(stderr, "written outside the mod folder: %s\n", entry.path().c_str());
            std::abort();
        }
    }
}

}  // namespace qk::fuzz

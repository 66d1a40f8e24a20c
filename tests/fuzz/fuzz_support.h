#pragma once
// Shared set-up of the fuzz programs: a silent log (millions of inputs would otherwise be millions of
// lines) and a scratch working folder for the code that works relative to the game's folder.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/paths.h"
#include "mods/import/mod_origins.h"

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

/// Silences the log and enters a fresh scratch folder (see enterScratch) that holds an empty mods root.
inline std::filesystem::path enterGameScratch(const char* name, int depth) {
    silenceLog();
    std::filesystem::path work = enterScratch(name, depth);
    std::filesystem::create_directory(kModsRoot);
    return work;
}

/// The exact bytes of a file ("" when it cannot be read).
inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Ends the run with `what` (a finding for the fuzzer), `program` naming the fuzz program that found it.
[[noreturn]] inline void fail(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::abort();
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

/// Writes the input into the mods root as the archive `name`.
inline std::filesystem::path dropArchive(const char* name, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path archive = std::filesystem::path(kModsRoot) / name;
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return archive;
}

/// After the import of `archive`: aborts when anything but the archive (when it was kept), its mod folder
/// "Fuzz" and the record of its origin stand in the mods root, or anything but the way down stands in the
/// working folder `work` and the `levels` sentinel levels above it. Then takes them away for the next input.
inline void checkImportStayedInModFolder(const std::filesystem::path& work, int levels,
                                         const std::filesystem::path& archive) {
    namespace fs = std::filesystem;
    const fs::path root(kModsRoot);
    for (const auto& entry : fs::directory_iterator(root)) {
        const fs::path name = entry.path().filename();
        // Beside the mod, the import writes only the record of where it came from.
        if (name != "Fuzz" && name != archive.filename() && name != fs::path(kOriginsFileName))
            checkOnlyChild(root, "Fuzz");
    }
    checkOnlyChild(work, kModsRoot);
    fs::path level = work;
    for (int i = 0; i <= levels; ++i) {
        checkOnlyChild(level.parent_path(), level.filename());
        level = level.parent_path();
    }

    std::error_code ec;
    fs::remove_all(root / "Fuzz", ec);
    fs::remove(archive, ec);
    fs::remove(root / kOriginsFileName, ec);
}

}  // namespace qk::fuzz

// Time to import an archive of about 100 MB in 5,000 files, beside Debian's unzip extracting the same
// archive into an empty folder (unzip -o).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/paths.h"
#include "mods/archive_importer.h"
#include "zip_maker.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

// 5,000 files of 20,480 bytes make 102.4 MB unpacked.
constexpr int kFiles = 5000;
constexpr std::size_t kFileSize = 20 * 1024;

// Text-like data that deflates to about half its size, as textures and models in mods tend to.
std::string fileData(std::mt19937& rng) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string data(kFileSize, '\0');
    // 62 is the length of the alphabet without its terminating null, so no zero byte gets into the
    // data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = alphabet[rng() % 62];
    return data;
}

// Builds the archive on the first call and returns the same folder afterwards. An archive left by
// an earlier run is reused, so a change to the constants or to fileData shows only once that
// folder is deleted.
const fs::path& workRoot() {
    static fs::path root = [] {
        fs::path base = fs::temp_directory_path() / "qk-bench-import";
        fs::path archive = base / "Pack.source.zip";
        if (!fs::exists(archive)) {
            fs::create_directories(base);
            // The fixed seed gives the same file contents whenever the archive is made again.
            std::mt19937 rng(5);
            std::vector<test::ZipEntry> entries;
            for (int i = 0; i < kFiles; ++i)
                entries.push_back(
                    {"Pack/Data/Models/Set" + std::to_string(i / 100) + "/Part_" + std::to_string(i) + ".bin",
                     fileData(rng)});
            test::makeZip(archive, entries);
        }
        // Process-wide, and needed before unpack, which is given a relative path.
        fs::current_path(base);
        return base;
    }();
    return root;
}

void BM_ImportArchive(benchmark::State& state) {
    const fs::path& base = workRoot();
    ArchiveImporter importer;
    for (auto _ : state) {
        // Clearing and copying stay outside the timing; each round starts with nothing but the
        // archive in the mods folder.
        state.PauseTiming();
        fs::remove_all(base / kModsRoot);
        fs::create_directories(base / kModsRoot);
        fs::copy_file(base / "Pack.source.zip", base / kModsRoot / "Pack.zip");
        state.ResumeTiming();
        // The folder is spelled out here, so it must stay the one kModsRoot names, where the copy
        // was put.
        if (!importer.unpack("quendakit/Pack.zip")) state.SkipWithError("unpack failed");
    }
    // Size of the packed archive in units of 10^6 bytes, not of the unpacked files.
    state.counters["MB"] = static_cast<double>(fs::file_size(base / "Pack.source.zip")) / 1e6;
}
BENCHMARK(BM_ImportArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnzipBaseline(benchmark::State& state) {
    const fs::path& base = workRoot();
    const std::string command = "unzip -o -q '" + (base / "Pack.source.zip").string() + "' -d '" +
                                (base / "unzip-out").string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / "unzip-out");
        fs::create_directories(base / "unzip-out");
        state.ResumeTiming();
        // The time includes starting a shell and the unzip process.
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
}
// unzip works in a child process, whose CPU time this process's own clock would miss; hence real
// time.
BENCHMARK(BM_UnzipBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

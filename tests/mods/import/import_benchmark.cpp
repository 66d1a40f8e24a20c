// Time to import an archive of about 100 MB in 5,000 files, beside Debian's unzip extracting the same
// archive into an empty folder (unzip -o); and the same content as a .7z (packed by Debian's 7zz with its
// defaults: LZMA2, solid) beside 7zz extracting it (7zz x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/paths.h"
#include "mods/import/archive_importer.h"
#include "tests/support/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

constexpr int kFiles = 5000;
constexpr std::size_t kFileSize = 20 * 1024;

// Text-like data that deflates to about half its size, as textures and models in mods tend to.
std::string fileData(std::mt19937& rng) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string data(kFileSize, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = alphabet[rng() % 62];
    return data;
}

const fs::path& workRoot() {
    static fs::path root = [] {
        fs::path base = fs::temp_directory_path() / "qk-bench-import";
        fs::path archive = base / "Pack.source.zip";
        if (!fs::exists(archive)) {
            fs::create_directories(base);
            std::mt19937 rng(5);
            std::vector<test::ZipEntry> entries;
            for (int i = 0; i < kFiles; ++i)
                entries.push_back(
                    {"Pack/Data/Models/Set" + std::to_string(i / 100) + "/Part_" + std::to_string(i) + ".bin",
                     fileData(rng)});
            test::makeZip(archive, entries);
        }
        fs::current_path(base);
        return base;
    }();
    return root;
}

void BM_ImportArchive(benchmark::State& state) {
    const fs::path& base = workRoot();
    ArchiveImporter importer;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / kModsRoot);
        fs::create_directories(base / kModsRoot);
        fs::copy_file(base / "Pack.source.zip", base / kModsRoot / "Pack.zip");
        state.ResumeTiming();
        if (importer.unpack("quendakit/Pack.zip").kind != ImportOutcome::Kind::unpacked)
            state.SkipWithError("unpack failed");
    }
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
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
}
BENCHMARK(BM_UnzipBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The zip's content packed by 7zz once, and kept beside it.
const fs::path& sevenZipSource() {
    static fs::path archive = [] {
        const fs::path& base = workRoot();
        fs::path made = base / "Pack.source.7z";
        if (!fs::exists(made)) {
            const fs::path tree = base / "7z-tree";
            fs::remove_all(tree);
            fs::create_directories(tree);
            const std::string command = "unzip -o -q '" + (base / "Pack.source.zip").string() + "' -d '" +
                                        tree.string() + "' && cd '" + tree.string() + "' && 7zz a -bso0 '" +
                                        (base / "Pack.tmp.7z").string() + "' . && mv '" +
                                        (base / "Pack.tmp.7z").string() + "' '" + made.string() + "'";
            if (std::system(command.c_str()) != 0) return fs::path();
            fs::remove_all(tree);
        }
        return made;
    }();
    return archive;
}

void BM_Import7z(benchmark::State& state) {
    const fs::path& base = workRoot();
    const fs::path& source = sevenZipSource();
    if (source.empty()) {
        state.SkipWithError("7zz could not pack the content");
        return;
    }
    ArchiveImporter importer;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / kModsRoot);
        fs::create_directories(base / kModsRoot);
        fs::copy_file(source, base / kModsRoot / "Pack.7z");
        state.ResumeTiming();
        if (importer.unpack("quendakit/Pack.7z").kind != ImportOutcome::Kind::unpacked)
            state.SkipWithError("unpack failed");
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}
BENCHMARK(BM_Import7z)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SevenZipBaseline(benchmark::State& state) {
    const fs::path& base = workRoot();
    const fs::path& source = sevenZipSource();
    if (source.empty()) {
        state.SkipWithError("7zz could not pack the content");
        return;
    }
    const std::string command =
        "7zz x -y -bso0 -bsp0 '" + source.string() + "' -o'" + (base / "7z-out").string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / "7z-out");
        fs::create_directories(base / "7z-out");
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("7zz x failed");
    }
}
BENCHMARK(BM_SevenZipBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

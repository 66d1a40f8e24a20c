// Time to rebuild the FileIndex over 100 mods of 1,000 files each, beside a bare recursive listing of the
// same tree (the floor: every file has to be listed) and a straightforward build with std::filesystem and
// std::unordered_map that makes every path canonical, and the rebuild without its count of the mods that
// share files. Also reports the index's bytes per file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

#include "base/paths.h"
#include "mods/index/index_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

constexpr int kMods = 100;
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 100;

ModList& mods() {
    static ModList list = [] {
        ModList l;
        for (int m = 0; m < kMods; ++m) l.push_back({"Mod" + std::to_string(m), true});
        return l;
    }();
    return list;
}

// The tree lives in the system's temporary folder and is made once; a marker file says it is complete.
fs::path treeRoot() {
    static fs::path root = [] {
        fs::path base = fs::temp_directory_path() / "qk-bench-rebuild";
        fs::path marker = base / "complete";
        if (!fs::exists(marker)) {
            fs::remove_all(base);
            for (int m = 0; m < kMods; ++m)
                for (int f = 0; f < kFolders; ++f) {
                    char folder[96];
                    std::snprintf(folder, sizeof folder, "quendakit/Mod%d/Data/Textures/Set%02d", m, f);
                    fs::create_directories(base / folder);
                    for (int n = 0; n < kFilesPerFolder; ++n) {
                        char name[64];
                        // Overlapping names across mods, as real mods replace the same game files.
                        std::snprintf(name, sizeof name, "/Hull_%04d.DDS",
                                      (m % 7) * 500 + f * kFilesPerFolder + n);
                        std::ofstream(base / (std::string(folder) + name)) << 'x';
                    }
                }
            std::ofstream(marker) << "ok";
        }
        fs::current_path(base);
        return base;
    }();
    return root;
}

void BM_BareListing(benchmark::State& state) {
    treeRoot();
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(kModsRoot))
            if (entry.is_regular_file()) ++files;
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_BareListing)->Unit(benchmark::kMillisecond);

void BM_RebuildIndex(benchmark::State& state) {
    treeRoot();
    std::size_t files = 0, bytes = 0, conflicted = 0;
    for (auto _ : state) {
        IndexBuild build = buildFileIndex(mods(), kModsRoot);
        if (!build) {
            state.SkipWithError(build.error().c_str());
            break;
        }
        files = (*build)->size();
        bytes = (*build)->memoryBytes();
        conflicted = (*build)->conflicts()->mods().size();
    }
    state.counters["mods_with_conflicts"] = static_cast<double>(conflicted);
    state.counters["files"] = static_cast<double>(files);
    state.counters["bytes_per_file"] = static_cast<double>(bytes) / static_cast<double>(files);
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond);

// The same rebuild without counting which mods share files: what the counting costs.
void BM_RebuildIndexWithoutConflicts(benchmark::State& state) {
    treeRoot();
    for (auto _ : state) {
        IndexBuild build = buildFileIndex(mods(), kModsRoot, false);
        if (!build) {
            state.SkipWithError(build.error().c_str());
            break;
        }
        benchmark::DoNotOptimize((*build)->size());
    }
}
BENCHMARK(BM_RebuildIndexWithoutConflicts)->Unit(benchmark::kMillisecond);

void BM_StraightforwardBuild(benchmark::State& state) {
    treeRoot();
    for (auto _ : state) {
        std::unordered_map<std::string, fs::path> index;
        for (auto mod = mods().rbegin(); mod != mods().rend(); ++mod) {
            const fs::path folder = fs::path(kModsRoot) / mod->name;
            if (!fs::exists(folder)) continue;
            const fs::path canonicalFolder = fs::canonical(folder);
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                std::string key =
                    fs::canonical(entry.path()).lexically_relative(canonicalFolder).generic_string();
                std::transform(key.begin(), key.end(), key.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
                index[key] = fs::absolute(entry.path());
            }
        }
        benchmark::DoNotOptimize(index.size());
    }
}
BENCHMARK(BM_StraightforwardBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

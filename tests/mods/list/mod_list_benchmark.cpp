// Time of a reload that finds many saved names whose folders are gone (a settings file carried from an old
// install, or written by a tool): every one is tested and dropped, and the list saved once. Rows at 25,000,
// 50,000 and 100,000 names show how the time grows.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/list/mod_manager.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

void BM_ReloadDroppingStaleNames(benchmark::State& state) {
    const auto stale = static_cast<int>(state.range(0));
    const fs::path base = fs::temp_directory_path() / "qk-bench-stale-names";
    fs::remove_all(base);
    fs::create_directories(base / "quendakit" / "Kept" / "Data");
    std::ofstream(base / "quendakit" / "Kept" / "Data" / "k.dds") << 'k';
    const fs::path previous = fs::current_path();
    fs::current_path(base);
    // The lines go to the game's log file; here only the mod list's own work is measured.
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::set_default_logger(logger);

    ModList saved;
    for (int i = 0; i < stale; ++i) {
        saved.push_back({"Gone" + std::to_string(i), i % 2 == 0});
        if (i == stale / 2) saved.push_back({"Kept", true});
    }
    Config::create();
    ModManager::create();
    for (auto _ : state) {
        state.PauseTiming();
        Config::instance()->setMods(saved);
        state.ResumeTiming();
        ModManager::instance()->reload();
    }
    if (ModManager::instance()->mods().size() != 1)
        state.SkipWithError("the stale names were not all dropped");
    state.counters["names"] = static_cast<double>(stale);
    ModManager::destroy();
    Config::destroy();
    fs::current_path(previous);
    fs::remove_all(base);
}
BENCHMARK(BM_ReloadDroppingStaleNames)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

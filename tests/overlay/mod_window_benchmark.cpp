// UI time of one frame of the mod manager window, drawn headless over a real mod list of 50 and of 10,000
// mods that all share one file (so every row carries a conflict marker): laying out only the rows in view
// keeps the long list as cheap as the short one.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/paths.h"
#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "overlay/ui/mod_window.h"
#include "overlay/ui/translations.h"
#include "settings/config.h"
#include "tests/support/window_world.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

// A game folder of `mods` mods in the system's temporary folder, made once per size.
void makeGame(int mods) {
    const fs::path root = fs::temp_directory_path() / ("qk-bench-window-" + std::to_string(mods));
    if (!fs::exists(root / "complete")) {
        fs::remove_all(root);
        std::string list;
        for (int m = 0; m < mods; ++m) {
            const std::string name = "Mod" + std::to_string(m);
            fs::create_directories(root / kModsRoot / name / "Data");
            std::ofstream(root / kModsRoot / name / "Data" / "same.txt") << name;
            list += (m ? ", " : "") + (R"({"name": ")" + name + R"(", "enabled": true})");
        }
        std::ofstream(root / kModsRoot / "settings.json") << R"({"language": 1, "mods": [)" << list << "]}";
        std::ofstream(root / "complete") << "ok";
    }
    fs::current_path(root);
}

void frame(ModWindow& window) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    window.draw();
    ImGui::Render();
}

void BM_WindowFrame(benchmark::State& state) {
    makeGame(static_cast<int>(state.range(0)));
    test::createWindowWorld();
    std::atomic<bool> visible{true};
    {
        ModWindow window(WindowLinks{ModManager::instance(), &visible, nullptr, {}});
        for (int i = 0; i < 10; ++i) frame(window);
        for (auto _ : state) frame(window);
        state.counters["markers"] = static_cast<double>(window.state().conflictMarkers.size());
    }
    test::destroyWindowWorld();
}
BENCHMARK(BM_WindowFrame)->Arg(50)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

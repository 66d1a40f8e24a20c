// UI time of one frame of the mod manager window, drawn headless over a real mod list of 50 and of 10,000
// mods that all share one file (so every row carries a conflict marker): laying out only the rows in view
// keeps the long list as cheap as the short one. A third row types a filter at 10,000 mods: every frame
// changes it, so every frame works out the shown rows anew.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cstdint>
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
#include "tests/support/allocation_counter.h"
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
        ModWindow window(WindowLinks{ModManager::instance(), &visible, nullptr, {}, {}});
        for (int i = 0; i < 10; ++i) frame(window);
        std::size_t allocations = 0;
        std::int64_t frames = 0;
        for (auto _ : state) {
            const test::AllocationCounter counter;
            frame(window);
            allocations += counter.count();
            ++frames;
        }
        state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0.0;
        state.counters["markers"] = static_cast<double>(window.state().conflictMarkers.size());
    }
    test::destroyWindowWorld();
}
BENCHMARK(BM_WindowFrame)->Arg(50)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The filter box focused with Ctrl+F, then typing: frames alternate between a character typed ("mod" to
// "mod1", a tenth of the list) and Backspace taking it away again (all of it). Counts the frame's allocations
// beside its time: the filter's buffers are reused.
void BM_WindowFrameTypingFilter(benchmark::State& state) {
    makeGame(static_cast<int>(state.range(0)));
    test::createWindowWorld();
    std::atomic<bool> visible{true};
    {
        ModWindow window(WindowLinks{ModManager::instance(), &visible, nullptr, {}, {}});
        ImGuiIO& io = ImGui::GetIO();
        for (int i = 0; i < 5; ++i) frame(window);
        io.KeyCtrl = true;
        io.KeysDown['F'] = true;
        frame(window);
        io.KeyCtrl = false;
        io.KeysDown['F'] = false;
        for (int i = 0; i < 3; ++i) frame(window);
        io.AddInputCharactersUTF8("mod");
        for (int i = 0; i < 3; ++i) frame(window);
        constexpr int kBackspace = 0x08;
        bool typed = false;
        std::size_t allocations = 0;
        std::int64_t frames = 0;
        for (auto _ : state) {
            if (typed) {
                io.KeysDown[kBackspace] = true;
            } else {
                io.KeysDown[kBackspace] = false;
                io.AddInputCharacter('1');
            }
            typed = !typed;
            const test::AllocationCounter counter;
            frame(window);
            allocations += counter.count();
            ++frames;
        }
        io.KeysDown[kBackspace] = false;
        state.counters["shown"] = static_cast<double>(window.state().shownRows.size());
        state.counters["filter"] = static_cast<double>(window.state().filter.size());
        state.counters["allocs_per_frame"] = frames > 0 ? static_cast<double>(allocations) / frames : 0.0;
    }
    test::destroyWindowWorld();
}
BENCHMARK(BM_WindowFrameTypingFilter)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

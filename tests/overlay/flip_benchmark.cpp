// A switch flipped at 10,000 mods that all provide the same 10 files, as the game sees it: the window's
// frames drawn headless on this thread (with the mod manager's per-frame update, as the render hook runs it)
// and a game thread asking for one of the shared files all along. Prints, as "name value" lines: the median
// frame, the longest frame from the flip on, the time until the game gets the new winner, and what the flip
// costs when it saves and walks the mod folders inside the frame (the way it was done before). Also the
// memory of the conflict counts and of the files catalog, and what counting costs a build from memory.
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "mods/index/index_builder.h"
#include "overlay/ui/mod_window.h"
#include "tests/support/window_world.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;
using Clock = std::chrono::steady_clock;

constexpr int kMods = 10000;
constexpr int kSharedFiles = 10;
constexpr int kFlips = 6;
constexpr int kFramesAfterFlip = 30;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The game folder in the system's temporary folder, made once.
void makeGame() {
    const fs::path root = fs::temp_directory_path() / "qk-bench-flip";
    if (!fs::exists(root / "complete")) {
        fs::remove_all(root);
        std::string list;
        for (int m = 0; m < kMods; ++m) {
            const std::string name = "Mod" + std::to_string(m);
            fs::create_directories(root / kModsRoot / name / "Data" / "shared");
            for (int f = 0; f < kSharedFiles; ++f)
                std::ofstream(root / kModsRoot / name / "Data" / "shared" /
                              ("file" + std::to_string(f) + ".txt"))
                    << name;
            list += (m ? ", " : "") + (R"({"name": ")" + name + R"(", "enabled": true})");
        }
        std::ofstream(root / kModsRoot / "settings.json") << R"({"language": 1, "mods": [)" << list << "]}";
        std::ofstream(root / "complete") << "ok";
    }
    fs::current_path(root);
}

// The calling thread's processor time: what a frame costs the game, whatever else the machine runs.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    makeGame();
    test::createWindowWorld();
    ModManager& manager = *ModManager::instance();
    std::atomic<bool> visible{true};
    double medianFrame = 0, longestFrame = 0, longestLatency = 0;
    double medianCpu = 0, longestCpu = 0;
    {
        ModWindow window(WindowLinks{&manager, &visible, nullptr, {}, {}});
        // The game thread: which mod answers for the shared file, and when that last changed.
        std::atomic<bool> stop{false};
        std::atomic<bool> topAnswers{true};
        std::atomic<Clock::rep> changedAt{0};
        std::thread game([&] {
            bool last = true;
            while (!stop.load(std::memory_order_relaxed)) {
                IndexLookup found = manager.lookup("Data/shared/file3.txt");
                const bool top = found.path().find("/Mod0/") != PathView::npos;
                if (top != last) {
                    last = top;
                    changedAt.store(Clock::now().time_since_epoch().count());
                    topAnswers.store(top);
                }
            }
        });
        std::vector<double> frames, cpu;
        double lastCpu = 0;
        const auto frame = [&](bool flip) {
            const auto start = Clock::now();
            const double startCpu = threadCpuMs();
            ModManager::instance()->update(false);
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1280.0f, 720.0f);
            io.DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            window.draw();
            if (flip) {  // what a click on the top row's switch does inside the window
                manager.mods()[0].enabled = !manager.mods()[0].enabled;
                manager.applyChanges();
            }
            ImGui::Render();
            lastCpu = threadCpuMs() - startCpu;
            return ms(Clock::now() - start);
        };
        for (int i = 0; i < 200; ++i) {
            frames.push_back(frame(false));
            cpu.push_back(lastCpu);
        }
        medianFrame = median(frames);
        medianCpu = median(cpu);
        for (int flip = 0; flip < kFlips; ++flip) {
            const bool wasTop = topAnswers.load();
            const auto flippedAt = Clock::now();
            longestFrame = std::max(longestFrame, frame(true));
            longestCpu = std::max(longestCpu, lastCpu);
            for (int i = 0; i < kFramesAfterFlip || topAnswers.load() == wasTop; ++i) {
                longestFrame = std::max(longestFrame, frame(false));
                longestCpu = std::max(longestCpu, lastCpu);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (Clock::now() - flippedAt > std::chrono::seconds(10)) break;
            }
            const Clock::time_point answered{Clock::duration(changedAt.load())};
            longestLatency = std::max(longestLatency, ms(answered - flippedAt));
        }
        stop = true;
        game.join();
    }
    manager.settleEdits();

    // The flip as it was: the list saved and the mod folders walked inside the frame.
    std::vector<double> before;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        Config::instance()->setMods(manager.mods());
        IndexBuild build = buildFileIndex(manager.mods(), kModsRoot);
        before.push_back(ms(Clock::now() - start) + medianFrame);
    }

    // A build from memory with and without the counts, and what they hold.
    CatalogBuild walked = catalogModFiles(manager.mods(), kModsRoot);
    const std::shared_ptr<const ModCatalog> catalog = std::move(*walked);
    std::vector<double> counted, plain;
    std::size_t indexBytes = 0, countBytes = 0;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        IndexBuild withCounts = buildFileIndex(manager.mods(), catalog, true);
        counted.push_back(ms(Clock::now() - start));
        start = Clock::now();
        IndexBuild without = buildFileIndex(manager.mods(), catalog, false);
        plain.push_back(ms(Clock::now() - start));
        indexBytes = (*without)->memoryBytes();
        countBytes = (*withCounts)->conflicts()->memoryBytes();
    }
    const auto detailsStart = Clock::now();
    const ModConflictEntry details = describeConflicts(manager.mods(), *catalog, "Mod5000");
    const double detailsMs = ms(Clock::now() - detailsStart);

    std::printf("median_frame_ms %.3f\n", medianFrame);
    std::printf("longest_frame_ms %.3f\n", longestFrame);
    std::printf("median_frame_cpu_ms %.3f\n", medianCpu);
    std::printf("longest_frame_cpu_ms %.3f\n", longestCpu);
    std::printf("latency_ms %.3f\n", longestLatency);
    std::printf("before_frame_ms %.3f\n", median(before));
    std::printf("build_counted_ms %.3f\n", median(counted));
    std::printf("build_plain_ms %.3f\n", median(plain));
    std::printf("index_bytes %zu\n", indexBytes);
    std::printf("count_bytes %zu\n", countBytes);
    std::printf("catalog_bytes %zu\n", manager.catalogBytes());
    std::printf("details_ms %.3f\n", detailsMs);
    std::printf("details_mods %zu\n", details.opponents.size());
    test::destroyWindowWorld();
    return 0;
}

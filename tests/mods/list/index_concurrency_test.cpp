// Game threads look files up while the render thread rebuilds the index over and over. Run under
// ThreadSanitizer (preset native-tsan) to prove the publication free of races; under AddressSanitizer it
// proves that no reader ever touches an index after it was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "settings/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/work_dir.h"

namespace qk {
namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 40;
constexpr int kRebuilds = 3000;

std::string keyOf(int i) {
    return "Data/f" + std::to_string(i) + ".dds";
}

// Which mod a returned path belongs to: 'A' or 'B', or '?' for anything else.
char modOf(PathView path) {
    static const auto markerPath = fs::path("quendakit/").make_preferred().native();
    const PathView marker = markerPath;
    auto at = path.find(marker);
    if (at == PathView::npos || at + marker.size() >= path.size()) return '?';
    auto c = path[at + marker.size()];
    return c == 'A' ? 'A' : c == 'B' ? 'B' : '?';
}

TEST(IndexConcurrency, LookupsNeverMixTwoIndexes) {
    test::WorkDir dir;
    test::LogCapture log;
    for (int i = 0; i < kKeys; ++i) {
        test::writeFile("quendakit/A/" + keyOf(i), "a");
        test::writeFile("quendakit/B/" + keyOf(i), "b");
    }
    ArchiveImporter::create();
    Config::create();
    ModManager::create();
    ModManager& manager = *ModManager::instance();
    ASSERT_EQ(manager.mods().size(), 2u);

    std::atomic<bool> done{false};
    std::atomic<long> checked{0};
    std::atomic<int> faults{0};
    auto reader = [&](bool shortLived) {
        long rounds = 0;
        while (!done.load(std::memory_order_relaxed)) {
            // The first answer pins one index; every nested lookup on this thread answers from it.
            IndexLookup first = manager.lookup(keyOf(0));
            const char mod = first ? modOf(first.path()) : '?';
            if (mod == '?') faults.fetch_add(1);
            for (int i = 1; i < kKeys; ++i) {
                IndexLookup next = manager.lookup(keyOf(i));
                if (!next || modOf(next.path()) != mod) faults.fetch_add(1);
            }
            ++rounds;
            if (shortLived && rounds == 50) break;
        }
        checked.fetch_add(rounds);
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) readers.emplace_back(reader, false);
    // Threads that come and go hand their hazard slots on to later threads.
    std::thread churn([&] {
        while (!done.load()) std::thread(reader, true).join();
    });

    for (int n = 0; n < kRebuilds; ++n) {
        manager.mods()[0].enabled = !manager.mods()[0].enabled;
        manager.rebuildIndex();
    }
    done = true;
    for (auto& t : readers) t.join();
    churn.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(checked.load(), 0);
    EXPECT_FALSE(log.contains("[error]"));
    ModManager::destroy();
    Config::destroy();
    ArchiveImporter::destroy();
}

}  // namespace
}  // namespace qk

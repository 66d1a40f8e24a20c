// Lookup speed of the FileIndex on 100,000 keys, beside the memory it is measured against (a pointer chase
// over 64 MB: one random memory access per step) and a baseline that copies the key into a std::string,
// lowers it and probes a std::unordered_map under a std::shared_mutex.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "mods/index/published_index.h"

namespace {

using namespace qk;

constexpr std::size_t kKeys = 100000;
constexpr std::size_t kQueries = 1 << 20;

std::string storedKey(std::size_t i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Data/Textures/Tanks/Set%03zu/Hull_%06zu_Diffuse.dds", i % 997, i);
    return buf;
}
std::string missingKey(std::size_t i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Data/Sounds/Engine/Set%03zu/Loop_%06zu_Idle.wav", i % 997, i);
    return buf;
}
std::basic_string<PathChar> pathFor(std::size_t i) {
    std::string p = "/home/player/games/blitz/quendakit/Mod" + std::to_string(i % 100) + "/" + storedKey(i);
    return std::basic_string<PathChar>(p.begin(), p.end());
}

// Query keys laid out one after another in the order they are asked, so reading them streams through
// memory and the random accesses measured are the index's own.
struct QueryList {
    std::vector<char> bytes;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint16_t> lengths;
    std::string_view at(std::size_t n) const {
        n &= offsets.size() - 1;
        return {bytes.data() + offsets[n], lengths[n]};
    }
};

QueryList makeQueries(std::size_t distinct, bool stored, unsigned seed) {
    std::mt19937_64 rng(seed);
    QueryList q;
    for (std::size_t n = 0; n < kQueries; ++n) {
        std::size_t i = rng() % distinct;
        std::string k = stored ? storedKey(i) : missingKey(i);
        q.offsets.push_back(static_cast<std::uint32_t>(q.bytes.size()));
        q.lengths.push_back(static_cast<std::uint16_t>(k.size()));
        q.bytes.insert(q.bytes.end(), k.begin(), k.end());
    }
    return q;
}

std::unique_ptr<FileIndex> buildIndex() {
    FileIndexBuilder builder;
    std::vector<char> key;
    for (std::size_t i = 0; i < kKeys; ++i) {
        std::string k = storedKey(i);
        normalizeKeyInto(k, k.data());
        builder.addIfAbsent(k, pathFor(i));
    }
    return builder.finish();
}

PublishedIndex& index() {
    static PublishedIndex* published = [] {
        auto* p = new PublishedIndex();
        p->publish(buildIndex());
        return p;
    }();
    return *published;
}

const QueryList& hits() {
    static QueryList q = makeQueries(kKeys, true, 1);
    return q;
}
const QueryList& misses() {
    static QueryList q = makeQueries(kKeys, false, 2);
    return q;
}
const QueryList& hot() {
    static QueryList q = makeQueries(300, true, 3);
    return q;
}

void BM_PointerChase64MB(benchmark::State& state) {
    const std::size_t n = (64u << 20) / sizeof(std::size_t);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
    std::vector<std::size_t> next(n);
    for (std::size_t i = 0; i < n; ++i) next[order[i]] = order[(i + 1) % n];
    std::size_t at = order[0];
    for (auto _ : state) {
        at = next[at];
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_PointerChase64MB);

void runLookups(benchmark::State& state, const QueryList& queries) {
    PublishedIndex& published = index();
    std::size_t n = static_cast<std::size_t>(state.thread_index()) * 7919;
    std::size_t found = 0;
    (void)published.lookup(queries.at(0));
    qk::test::AllocationCounter allocations;
    for (auto _ : state) {
        IndexLookup result = published.lookup(queries.at(n++));
        found += static_cast<bool>(result);
        benchmark::DoNotOptimize(result.path().data());
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations.count()) / static_cast<double>(state.iterations()),
                           benchmark::Counter::kAvgThreads);
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()),
                           benchmark::Counter::kAvgThreads);
}

void BM_LookupMiss(benchmark::State& state) {
    runLookups(state, misses());
}
void BM_LookupHit(benchmark::State& state) {
    runLookups(state, hits());
}
void BM_LookupHot(benchmark::State& state) {
    runLookups(state, hot());
}
BENCHMARK(BM_LookupMiss);
BENCHMARK(BM_LookupHit);
BENCHMARK(BM_LookupHot);

// Lookups from one and from two threads while another thread rebuilds and publishes the index again and
// again. It pauses 200 ms between rebuilds (still five new indexes a second, far more than any player's
// reloads): on this two-core machine a third thread that is always busy takes its CPU time from the
// lookups, which would measure the machine, not whether lookups and publication get in each other's way.
void BM_LookupHitWhileRebuilding(benchmark::State& state) {
    static std::atomic<bool> stop{false};
    static std::thread rebuilder;
    if (state.thread_index() == 0) {
        stop = false;
        index();
        rebuilder = std::thread([] {
            while (!stop.load()) {
                index().publish(buildIndex());
                for (int i = 0; i < 200 && !stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    runLookups(state, hits());
    if (state.thread_index() == 0) {
        stop = true;
        rebuilder.join();
    }
}
// Long enough runs that each spans a dozen rebuilds, whatever phase it starts in.
BENCHMARK(BM_LookupHitWhileRebuilding)->Threads(1)->Threads(2)->UseRealTime()->MinTime(2.5);

// The baseline.
struct Baseline {
    std::unordered_map<std::string, std::basic_string<PathChar>> map;
    mutable std::shared_mutex mutex;
    Baseline() {
        for (std::size_t i = 0; i < kKeys; ++i) {
            std::string k = storedKey(i);
            std::transform(k.begin(), k.end(), k.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
            map.emplace(std::move(k), pathFor(i));
        }
    }
    const std::basic_string<PathChar>* find(std::string_view key) const {
        std::string scratch(key);
        std::transform(scratch.begin(), scratch.end(), scratch.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : (c == '\\' ? '/' : c); });
        std::shared_lock lock(mutex);
        auto it = map.find(scratch);
        return it == map.end() ? nullptr : &it->second;
    }
};

void runBaseline(benchmark::State& state, const QueryList& queries) {
    static Baseline baseline;
    std::size_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(baseline.find(queries.at(n++)));
}
void BM_BaselineMiss(benchmark::State& state) {
    runBaseline(state, misses());
}
void BM_BaselineHit(benchmark::State& state) {
    runBaseline(state, hits());
}
void BM_BaselineHot(benchmark::State& state) {
    runBaseline(state, hot());
}
BENCHMARK(BM_BaselineMiss);
BENCHMARK(BM_BaselineHit);
BENCHMARK(BM_BaselineHot);

void BM_IndexMemory(benchmark::State& state) {
    auto built = buildIndex();
    for (auto _ : state) benchmark::DoNotOptimize(built->size());
    state.counters["bytes_per_file"] =
        benchmark::Counter(static_cast<double>(built->memoryBytes()) / static_cast<double>(built->size()));
    state.counters["path_bytes_per_file"] =
        benchmark::Counter(static_cast<double>(pathFor(kKeys / 2).size()));
}
BENCHMARK(BM_IndexMemory)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// Time to import an archive of about 100 MB in 5,000 files, beside Debian's unzip extracting the same
// archive into an empty folder (unzip -o); and the same content as a .7z (packed by Debian's 7zz with its
// defaults: LZMA2, solid) beside 7zz extracting it (7zz x). And a solid .7z of about 24 MB damaged at 30 % of
// its file beside the same archive intact: the damage ends the import, it does not make it decode again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/paths.h"
#include "memory_hungry_archives.h"
#include "mods/import/archive_importer.h"
#include "mods/import/archive_memory.h"
#include "tests/support/work_dir.h"
#include "tests/support/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using namespace qk;

// The process's peak address space (VmPeak), in bytes: what it asked the system for at most, which on Windows
// is memory granted whether touched or not.
std::uint64_t addressSpacePeak() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// The memory an archive asks for, refused before it is allocated: the archive libraries' peak and the
// process's peak address space while it is imported. Registered first, so that the process's peak is still
// that of a small program.
void BM_ImportAsksForTooMuchMemory(benchmark::State& state) {
    // The largest dictionary a 7z can name (its field is 32 bits) and a header that declares 100 million
    // folders in under 200 bytes come beside 7-Zip's own largest setting.
    const std::string bytes = state.range(0) == 0   ? test::withDictionary(test::kSmallLzma, 1536u << 20)
                              : state.range(0) == 1 ? test::kHeaderAsks18Gb
                              : state.range(0) == 2 ? test::withDictionary(test::kSmallLzma, 0xFFFFFFFFu)
                                                    : test::withHundredMillionFolders(test::kSmallLzma);
    const fs::path base = fs::temp_directory_path() / "qk-bench-import-memory";
    fs::create_directories(base / kModsRoot);
    fs::current_path(base);
    const std::uint64_t before = addressSpacePeak();
    std::uint64_t peak = 0, refused = 0;
    for (auto _ : state) {
        test::writeFile(base / kModsRoot / "Hungry.7z", bytes);
        ArchiveImporter importer;
        const ArchiveMemoryScope memory;
        if (importer.unpack("quendakit/Hungry.7z").kind != ImportOutcome::Kind::kept)
            state.SkipWithError("the archive was unpacked");
        peak = std::max(peak, memory.peak());
        refused = std::max(refused, memory.refusedRequest());
    }
    state.counters["libraries_peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["refused_MiB"] = static_cast<double>(refused) / (1 << 20);
    state.counters["process_peak_growth_MiB"] = static_cast<double>(addressSpacePeak() - before) / (1 << 20);
    state.counters["limit_MiB"] = static_cast<double>(kArchiveMemoryLimit >> 20);
}
BENCHMARK(BM_ImportAsksForTooMuchMemory)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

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

// A solid 7z of about 24 MB (1,200 files of the text-like data), packed once; and a copy with 64 bytes of
// its packed stream overwritten at 30 % of the file (7-Zip puts the directory at the end, so the damage is
// in the data).
struct SolidPair {
    fs::path intact;
    fs::path damaged;
};

const SolidPair& solidPair() {
    static SolidPair pair = [] {
        const fs::path& base = workRoot();
        SolidPair made{base / "Solid.source.7z", base / "Solid.damaged.7z"};
        if (!fs::exists(made.intact)) {
            const fs::path tree = base / "solid-tree";
            fs::remove_all(tree);
            std::mt19937 rng(11);
            for (int i = 0; i < 1200; ++i) {
                const fs::path file = tree / "Data" / ("part_" + std::to_string(i) + ".bin");
                fs::create_directories(file.parent_path());
                test::writeFile(file, fileData(rng));
            }
            const std::string command = "cd '" + tree.string() + "' && 7zz a -bso0 -ms=on '" +
                                        (base / "Solid.tmp.7z").string() + "' . && mv '" +
                                        (base / "Solid.tmp.7z").string() + "' '" + made.intact.string() + "'";
            if (std::system(command.c_str()) != 0) return SolidPair{};
            fs::remove_all(tree);
        }
        if (!fs::exists(made.damaged)) {
            std::string bytes = test::readFile(made.intact);
            const std::size_t at = bytes.size() * 3 / 10;
            for (std::size_t i = at; i < at + 64 && i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
            test::writeFile(made.damaged, bytes);
        }
        return made;
    }();
    return pair;
}

void importSolid(benchmark::State& state, bool damaged) {
    const fs::path& base = workRoot();
    const SolidPair& pair = solidPair();
    if (pair.intact.empty()) {
        state.SkipWithError("7zz could not pack the content");
        return;
    }
    const ImportOutcome::Kind expected = damaged ? ImportOutcome::Kind::kept : ImportOutcome::Kind::unpacked;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base / kModsRoot);
        fs::create_directories(base / kModsRoot);
        fs::copy_file(damaged ? pair.damaged : pair.intact, base / kModsRoot / "Solid.7z");
        ArchiveImporter importer;
        state.ResumeTiming();
        if (importer.unpack("quendakit/Solid.7z").kind != expected)
            state.SkipWithError(damaged ? "the damage went unseen" : "unpack failed");
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(pair.intact)) / 1e6;
}

void BM_ImportSolid7zIntact(benchmark::State& state) {
    importSolid(state, false);
}
BENCHMARK(BM_ImportSolid7zIntact)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportSolid7zDamaged(benchmark::State& state) {
    importSolid(state, true);
}
BENCHMARK(BM_ImportSolid7zDamaged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

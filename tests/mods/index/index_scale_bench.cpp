// index_scale_bench FOLDER [ROUNDS]: the file index built over a large mod collection under Wine, beside a
// bare recursive listing of the same tree (the floor: every folder has to be listed). FOLDER holds
// quendakit/<mod>/... (made by bench/index_scale.py); every folder under quendakit/ is an enabled mod.
// Prints one line: mods=.. files=.. listing-ms=.. index-ms=.. (the fastest of ROUNDS rounds each).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "mods/index/index_builder.h"
#include "platform/directory_reader.h"
#include "platform/narrow_text.h"

namespace {

namespace fs = std::filesystem;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The same listing calls the index's walk makes, and nothing else.
std::size_t listFiles(std::wstring& folder) {
    std::size_t files = 0;
    const std::size_t length = folder.size();
    folder += L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(folder.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    folder.resize(length);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folder.push_back(L'\\');
            folder += name;
            files += listFiles(folder);
            folder.resize(length);
        } else {
            ++files;
        }
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: index_scale_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    fs::current_path(argv[1]);

    qk::ModList mods;
    for (const auto& entry : fs::directory_iterator(qk::kModsRoot))
        if (entry.is_directory()) mods.push_back({*qk::toNarrow(entry.path().filename()), true});
    std::sort(mods.begin(), mods.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    double listing = 1e300, indexing = 1e300;
    std::size_t listed = 0, indexed = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::wstring root = fs::absolute(qk::kModsRoot).native();
        listed = listFiles(root);
        listing = std::min(listing, millisecondsSince(start));

        start = std::chrono::steady_clock::now();
        const qk::IndexBuild build = qk::buildFileIndex(mods, qk::kModsRoot);
        indexing = std::min(indexing, millisecondsSince(start));
        if (!build) {
            std::fprintf(stderr, "index failed: %s\n", build.error().c_str());
            return 1;
        }
        indexed = (*build)->size();
    }
    // What the steps of a build cost one by one, over every mod folder: where the time goes.
    std::vector<std::wstring> folders;
    for (const auto& mod : mods) folders.push_back(fs::absolute(fs::path(qk::kModsRoot) / mod.name).native());
    auto phase = [&](auto&& step) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::wstring& folder : folders) step(folder);
        return millisecondsSince(start);
    };
    std::error_code ec;
    const double status = phase([&](const std::wstring& f) { (void)fs::status(f, ec); });
    const double finalPath = phase([&](const std::wstring& f) { (void)qk::resolveFinalPath(f.c_str()); });
    const double identity = phase([&](const std::wstring& f) {
        qk::FolderIdentity id;
        (void)qk::readFolderIdentity(f.c_str(), id);
    });
    const double list = phase([&](const std::wstring& f) {
        qk::DirectoryReader reader(f.c_str());
        qk::DirectoryItem item;
        while (reader.next(item)) {
        }
    });
    std::printf(
        "per mod folder, %zu folders: status-ms=%.1f final-path-ms=%.1f identity-ms=%.1f list-ms=%.1f\n",
        folders.size(), status, finalPath, identity, list);
    std::printf("mods=%zu listed=%zu files=%zu listing-ms=%.1f index-ms=%.1f\n", mods.size(), listed, indexed,
                listing, indexing);
    return 0;
}

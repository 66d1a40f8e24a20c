// Any bytes dropped into the mods root as a .7z or .rar archive (a RAR signature makes it a .rar, anything
// else a .7z): the libarchive path never crashes, and nothing is written anywhere but the archive's own mod
// folder (checked after every input, up to the scratch folder's top).
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "mods/import/archive_importer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSentinelLevels = 3;
fs::path gWork;

}  // namespace

// libarchive asks for what a header declares (a dictionary or a stream of terabytes) and reports a refused
// allocation as a damaged archive; in the game such a request is refused too. So a refusal is an answer here,
// not a finding. A request the machine grants (a 90-byte 7z asks for 18 GB for its header) is address space
// the reader never fills, but the sanitizer marks all of it in its shadow, an eighth of its size, and would
// pass the fuzzer's memory limit: requests above 4 GB are refused here as a game with less memory would.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=4096";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gWork = qk::fuzz::enterGameScratch("stream-archive", kSentinelLevels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool rar = size >= 4 && std::memcmp(data, "Rar!", 4) == 0;
    const fs::path archive = qk::fuzz::dropArchive(rar ? "Fuzz.rar" : "Fuzz.7z", data, size);
    qk::ArchiveImporter importer;
    importer.scanArchives();

    // Inside the mods root only the archive (when it was kept) and its folder may exist.
    qk::fuzz::checkImportStayedInModFolder(gWork, kSentinelLevels, archive);
    return 0;
}

// Any bytes dropped into the mods root as a .7z or .rar archive (a RAR signature makes it a .rar, anything
// else a .7z): the libarchive path never crashes, and nothing is written anywhere but the archive's own mod
// folder (checked after every input, up to the scratch folder's top).
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "mods/archive_importer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSentinelLevels = 3;
fs::path gWork;

}  // namespace

// libarchive asks for what a header declares (a dictionary or a stream of terabytes) and reports a refused
// allocation as a damaged archive; in the game such a request is refused too. So a refusal is an answer here,
// not a finding.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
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

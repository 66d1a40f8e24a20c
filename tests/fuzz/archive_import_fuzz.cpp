// Any bytes dropped into the mods root as an archive: the import never crashes, and nothing is written
// anywhere but the archive's own mod folder (checked after every input, up to the scratch folder's top).
#include <cstdint>

#include "fuzz_support.h"
#include "mods/import/archive_importer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSentinelLevels = 3;
fs::path gWork;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gWork = qk::fuzz::enterGameScratch("archive", kSentinelLevels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path archive = qk::fuzz::dropArchive("Fuzz.zip", data, size);
    qk::ArchiveImporter importer;
    importer.scanArchives();

    // Inside the mods root only the archive (when it could not be unpacked) and its folder may exist.
    qk::fuzz::checkImportStayedInModFolder(gWork, kSentinelLevels, archive);
    return 0;
}

// Any bytes dropped into the mods root as an archive: the import never crashes, and nothing is written
// anywhere but the archive's own mod folder (checked after every input, up to the scratch folder's top).
#include <cstdint>
#include <fstream>

#include "base/paths.h"
#include "fuzz_support.h"
#include "mods/archive_importer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSentinelLevels = 3;
fs::path gWork;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qk::fuzz::silenceLog();
    gWork = qk::fuzz::enterScratch("archive", kSentinelLevels);
    fs::create_directory(qk::kModsRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root(qk::kModsRoot);
    {
        std::ofstream out(root / "Fuzz.zip", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    qk::ArchiveImporter importer;
    importer.scanArchives();

    // Inside the mods root only the archive (when it could not be unpacked) and its folder may exist.
    for (const auto& entry : fs::directory_iterator(root)) {
        const fs::path name = entry.path().filename();
        if (name != "Fuzz" && name != "Fuzz.zip") qk::fuzz::checkOnlyChild(root, "Fuzz");
    }
    qk::fuzz::checkOnlyChild(gWork, qk::kModsRoot);
    fs::path level = gWork;
    for (int i = 0; i <= kSentinelLevels; ++i) {
        qk::fuzz::checkOnlyChild(level.parent_path(), level.filename());
        level = level.parent_path();
    }

    std::error_code ec;
    fs::remove_all(root / "Fuzz", ec);
    fs::remove(root / "Fuzz.zip", ec);
    return 0;
}

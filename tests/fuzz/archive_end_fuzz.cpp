// Any bytes as a .rar, .7z and .zip file: telling whether the archive is whole never crashes, never reads
// outside the file, never loops without end, and always says why.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "mods/import/archive_completeness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > size || out.size() > size - offset)
            qk::fuzz::fail("archive_end_fuzz", "read outside the file");
        std::memcpy(out.data(), data + offset, out.size());
        return true;
    };
    for (qk::ArchiveFormat format :
         {qk::ArchiveFormat::rar, qk::ArchiveFormat::sevenZip, qk::ArchiveFormat::zip}) {
        const qk::ArchiveEndCheck check = qk::checkArchiveEnd(format, size, read);
        if (check.detail.empty()) qk::fuzz::fail("archive_end_fuzz", "no detail");
    }
    return 0;
}

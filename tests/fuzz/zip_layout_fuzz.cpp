// Any bytes as an archive file: reading where its entries lie never crashes, never reads outside the file,
// and every range it reports begins before it ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mods/import/zip_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qk::ZipLayout layout =
        qk::readZipLayout(size, [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset > size || out.size() > size - offset) return false;
            std::memcpy(out.data(), data + offset, out.size());
            return true;
        });
    if (layout.status != qk::LayoutStatus::read && !layout.entries.empty()) std::abort();
    for (const qk::StoredEntry& entry : layout.entries)
        if (entry.end < entry.headerOffset) std::abort();
    if (auto shared = qk::findSharedData(layout.entries)) {
        const auto& a = layout.entries[shared->first];
        const auto& b = layout.entries[shared->second];
        if (shared->first >= shared->second ||
            std::max(a.headerOffset, b.headerOffset) >= std::min(a.end, b.end))
            std::abort();
    }
    return 0;
}

#pragma once
// The zip methods that libzip 1.7.3 does not decode, decoded here from an entry's stored bytes: LZMA (14;
// libzip reads it as an .lzma file, which a zip's LZMA entry is not), Zstandard (93; libzip has none before
// 1.8) and XZ (95; Debian's libzip is built without liblzma). The liblzma and zstd they use are the archive
// libraries' own copies, so what a header asks them for (a dictionary, a window) is held to the archive
// memory bound (archive_memory.h) like everything else the libraries hold.
#include <cstddef>
#include <cstdint>

#include "mods/import/archive_reader.h"

namespace qk {

inline constexpr std::uint16_t kZipLzma = 14;
inline constexpr std::uint16_t kZipZstandard = 93;
inline constexpr std::uint16_t kZipXz = 95;

/// True for the methods decodeZipEntry decodes.
[[nodiscard]] bool decodesZipMethod(std::uint16_t method) noexcept;

/// An entry's stored (compressed) bytes, in order.
class StoredBytes {
public:
    /// Fills up to `size` bytes of `out`: how many, 0 at the end, negative when they could not be read.
    [[nodiscard]] virtual std::int64_t read(void* out, std::size_t size) noexcept = 0;

protected:
    ~StoredBytes() = default;
};

/// Decodes the stored bytes of an entry compressed with `method` (one decodesZipMethod accepts), `size` bytes
/// uncompressed, into `sink`. Data that does not decode, ends early or goes on past `size` is `damaged`, as
/// is a request the memory bound refused; the checksum is the caller's to check.
[[nodiscard]] ReadStatus decodeZipEntry(std::uint16_t method, std::uint64_t size, StoredBytes& stored,
                                        EntrySink& sink) noexcept;

}  // namespace qk

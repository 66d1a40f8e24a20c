#pragma once
// 7z archives that ask the archive libraries for more memory than a game can spare, built from one small
// archive: a 1536 MiB LZMA dictionary (a setting 7-Zip offers), the fuzzer's 90 bytes whose header asks for
// 18 GB, and a header that declares 100 million folders. For the memory bound's tests and its bench.
#include <cstdint>
#include <string>
#include <string_view>

namespace qk::test {

// Made by `7zz a -m0=lzma:d=64k -mhc=off -mtm=off -mtc=off -mta=off Data/a.txt` (the file holds
// "dictionary\n"): LZMA, a 4 KiB dictionary (7-Zip shrinks it to the data), the header not packed.
inline const std::string kSmallLzma(
    "\x37\x7a\xbc\xaf\x27\x1c\x00\x04\x62\x5d\x0f\x8c\x10\x00\x00\x00\x00\x00\x00\x00\x52\x00\x00\x00"
    "\x00\x00\x00\x00\x75\x69\x2e\x62\x00\x32\x1a\x48\x8e\x8b\x07\x7a\x0d\xc3\xa2\x57\x0b\x90\xdf\x00"
    "\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05\x5d\x00\x10\x00\x00\x0c"
    "\x0b\x00\x08\x0a\x01\x8b\x23\xc5\xe0\x00\x00\x05\x01\x19\x06\x00\x00\x00\x00\x00\x00\x11\x17\x00"
    "\x44\x00\x61\x00\x74\x00\x61\x00\x2f\x00\x61\x00\x2e\x00\x74\x00\x78\x00\x74\x00\x00\x00\x19\x00"
    "\x15\x06\x01\x00\x20\x80\xa4\x81\x00\x00",
    130);

// tests/fuzz/corpus/stream_archive_fuzz/7z-header-asks-18-gb: the fuzzer's 90 bytes whose packed header
// declares 18 GiB unpacked, which the reader asks for at once.
inline const std::string kHeaderAsks18Gb(
    "\x37\x7a\xbc\xaf\x27\x1c\x00\x03\x82\xaf\xca\x88\x10\x00\x00\x00\x00\x00\x00\x00\xa0\x00\x00\x00"
    "\x00\x00\x00\x01\x58\xff\x6c\x6a\xb9\x0d\x88\xd0\xac\x2d\x6b\xa3\x5a\xbb\xe5\x35\xdf\xd1\x41\xd9"
    "\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\x01\x00\x02\x24\x06\xf1\x07\x01\x0a\x53\x07\xd9\x64\x6d"
    "\x64\x9a\xbf\x0e\xd5\x23\x03\x01\xff\xf4\x5d\x00\x20\x80\xb4\x81\x00\x00",
    90);

inline std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = ~0u;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void putLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint64_t getLe(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// The archive's header (after the packed streams) replaced by `header`. The start header: 6 signature bytes,
// 2 of version, the CRC of the next 20 bytes, then the header's offset (8), size (8) and CRC (4).
inline std::string withHeader(const std::string& archive, const std::string& header) {
    const std::size_t offset = getLe(archive, 12, 8);
    std::string out = archive.substr(0, 32 + offset) + header;
    putLe(out, 20, header.size(), 8);
    putLe(out, 28, crc32(header), 4);
    putLe(out, 8, crc32(std::string_view(out).substr(12, 20)), 4);
    return out;
}

inline std::string headerOf(const std::string& archive) {
    return archive.substr(32 + getLe(archive, 12, 8), getLe(archive, 20, 8));
}

// The LZMA coder's properties (ID 03 01 01, five bytes: lc/lp/pb, then the dictionary size) say `bytes`.
inline std::string withDictionary(const std::string& archive, std::uint32_t bytes) {
    std::string header = headerOf(archive);
    const std::size_t coder = header.find(std::string("\x03\x01\x01\x05", 4));
    if (coder == std::string::npos) return {};
    putLe(header, coder + 5, bytes, 4);
    return withHeader(archive, header);
}

// A header that declares 100 million folders (the most libarchive takes) and describes none: the reader
// allocates room for all of them before it reads the first.
inline std::string withHundredMillionFolders(const std::string& archive) {
    // Header, main streams: pack info (position 0, one stream of 16 bytes), then unpack info: folders, the
    // count as a 7z number (0xF0: four more bytes), not external; then the header ends.
    const std::string header("\x01\x04\x06\x00\x01\x09\x10\x00\x07\x0b\xf0\x00\xe1\xf5\x05\x00\x00\x00", 18);
    return withHeader(archive, header);
}

}  // namespace qk::test

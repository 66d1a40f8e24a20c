#pragma once
// .7z and .rar archives for the import tests, made in memory. 7z through libarchive's own writer; RAR, which
// nothing here can pack, written from the RAR 4 block layout (the one libarchive's reader documents): a
// marker block, a main header, one file header per entry followed by its stored (method 0x30) data, and an
// end block. Each header begins with the low 16 bits of the CRC-32 of the header from its type byte on.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace qk::test {

struct StreamEntry {
    // untypedFile: a file whose Unix mode holds permissions and no file type (RAR only; a file elsewhere)
    enum class Kind { file, directory, symlink, untypedFile };
    std::string name;
    std::string data;  // the link's target for a symlink
    Kind kind = Kind::file;
    std::time_t modified = 1704164646;  // 2024-01-02 03:04:06 UTC
    // RAR only:
    std::uint64_t claimedSize = ~std::uint64_t{0};  // the unpacked size the header states; ~0: the data's
    bool encrypted = false;                         // the header's password flag
};

inline std::string sevenZipOf(const std::vector<StreamEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_7zip(out);
    std::vector<char> buffer(1 << 22);
    std::size_t used = 0;
    if (archive_write_open_memory(out, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("7z writer");
    for (const StreamEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, e.modified, 0);
        if (e.kind == StreamEntry::Kind::directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == StreamEntry::Kind::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(out, entry);
        if ((e.kind == StreamEntry::Kind::file || e.kind == StreamEntry::Kind::untypedFile) &&
            !e.data.empty())
            archive_write_data(out, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return std::string(buffer.data(), used);
}

namespace rar {

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = ~0u;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A block: CRC (2), then `body` = type (1), flags (2), size (2), the rest; the size is filled in here.
inline std::string block(std::uint8_t type, std::uint16_t flags, const std::string& rest) {
    std::string body;
    put(body, type, 1);
    put(body, flags, 2);
    put(body, 2 + 1 + 2 + 2 + rest.size(), 2);
    body += rest;
    std::string out;
    put(out, crc32(body) & 0xFFFF, 2);
    return out + body;
}

// DOS date and time as the RAR header holds them, in UTC (the test's clock is UTC).
inline std::uint32_t dosTime(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    return static_cast<std::uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) |
                                      (tm.tm_mday << 16) | (tm.tm_hour << 11) | (tm.tm_min << 5) |
                                      (tm.tm_sec / 2));
}

}  // namespace rar

struct RarArchiveFlags {
    bool volume = false;  // main header flag 0x0001
    bool solid = false;   // main header flag 0x0008, and 0x0010 on every file header after the first
};

inline std::string rarOf(const std::vector<StreamEntry>& entries, RarArchiveFlags archiveFlags = {}) {
    std::string out("Rar!\x1A\x07\x00", 7);
    std::uint16_t mainFlags = (archiveFlags.volume ? 0x0001 : 0) | (archiveFlags.solid ? 0x0008 : 0);
    out += rar::block(0x73, mainFlags, std::string(6, '\0'));
    bool first = true;
    for (const StreamEntry& e : entries) {
        const std::uint64_t packed = e.data.size();
        const std::uint64_t size = e.kind == StreamEntry::Kind::file
                                       ? (e.claimedSize == ~std::uint64_t{0} ? packed : e.claimedSize)
                                       : packed;
        const bool large = packed > 0xFFFFFFFFu || size > 0xFFFFFFFFu;
        std::uint16_t flags = 0x8000;  // data follows the header
        if (e.encrypted) flags |= 0x0004;
        if (archiveFlags.solid && !first) flags |= 0x0010;
        if (e.kind == StreamEntry::Kind::directory) flags |= 0x00E0;
        if (large) flags |= 0x0100;
        std::string rest;
        rar::put(rest, packed & 0xFFFFFFFFu, 4);
        rar::put(rest, size & 0xFFFFFFFFu, 4);
        rar::put(rest, 3, 1);  // host: Unix, so that the attributes are a file mode
        rar::put(rest, rar::crc32(e.data), 4);
        rar::put(rest, rar::dosTime(e.modified), 4);
        rar::put(rest, 20, 1);    // version needed: 2.0
        rar::put(rest, 0x30, 1);  // stored
        rar::put(rest, e.name.size(), 2);
        const std::uint32_t mode = e.kind == StreamEntry::Kind::directory     ? 0040755
                                   : e.kind == StreamEntry::Kind::symlink     ? 0120777
                                   : e.kind == StreamEntry::Kind::untypedFile ? 0000644
                                                                              : 0100644;
        rar::put(rest, mode, 4);
        if (large) {
            rar::put(rest, packed >> 32, 4);
            rar::put(rest, size >> 32, 4);
        }
        rest += e.name;
        out += rar::block(0x74, flags, rest) + e.data;
        first = false;
    }
    out += rar::block(0x7B, 0x4000, "");
    return out;
}

}  // namespace qk::test

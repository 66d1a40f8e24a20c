#pragma once
// Writes zip archives byte by byte, so a test can make what no archiver makes on purpose: sizes that lie,
// the encryption bit without a password, data descriptors, zip64 records, names of any bytes, directory
// entries that share one entry's stored data (as a zip bomb's do), and entries of any compression method.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qk::test {

struct RawEntry {
    std::string name;
    std::string data;  // what the entry holds: stored as it is, unless `method` says otherwise
    bool encrypted = false;
    bool descriptor = false;                 // sizes and CRC after the data instead of in the local header
    bool zip64 = false;                      // 0xFFFFFFFF sizes and offset with a zip64 extra field
    std::uint64_t claimedSize = UINT64_MAX;  // the uncompressed size the headers state; the data's by default
    std::uint32_t externalAttributes = 0;
    std::uint8_t madeBy = 0;  // the host system: 0 DOS, 3 Unix (whose external attributes hold st_mode above)
    bool utf8Name = false;    // general purpose bit 11: the name is UTF-8
    std::uint16_t method = 0;  // the compression method; for any but 0 (stored) the bytes are `compressed`
    std::string compressed{};
};

inline std::uint32_t crc32Of(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

class RawZip {
public:
    void add(RawEntry entry) { entries_.push_back(std::move(entry)); }
    /// One more directory entry, named `name`, that points at the stored data of entry `of`.
    void alias(std::string name, std::size_t of) { aliases_.push_back({std::move(name), of}); }

    std::string bytes() const {
        std::string out, central;
        std::vector<std::string> records;  // each entry's central record without its name, for the aliases
        for (const RawEntry& e : entries_) {
            const std::uint64_t offset = out.size();
            const std::string& stored = e.method == 0 ? e.data : e.compressed;
            const std::uint64_t size = stored.size();
            const std::uint64_t claimed = e.claimedSize == UINT64_MAX ? e.data.size() : e.claimedSize;
            const std::uint32_t crc = crc32Of(e.data);
            const std::uint16_t flags =
                (e.encrypted ? 1 : 0) | (e.descriptor ? 8 : 0) | (e.utf8Name ? 0x800 : 0);
            const std::uint16_t version = e.zip64 ? 45 : 20;

            std::string localExtra, extra;
            if (e.zip64) {
                put16(localExtra, 1);
                put16(localExtra, 16);
                put64(localExtra, claimed);
                put64(localExtra, size);
                put16(extra, 1);
                put16(extra, 24);
                put64(extra, claimed);
                put64(extra, size);
                put64(extra, offset);
            }
            put32(out, 0x04034b50);
            put16(out, version);
            put16(out, flags);
            put16(out, e.method);
            put32(out, 0x58210000);  // 2024-01-01 00:00
            put32(out, e.descriptor ? 0 : crc);
            put32(out, e.descriptor ? 0 : (e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size)));
            put32(out, e.descriptor ? 0 : (e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(claimed)));
            put16(out, static_cast<std::uint16_t>(e.name.size()));
            put16(out, static_cast<std::uint16_t>(localExtra.size()));
            out += e.name;
            out += localExtra;
            out += stored;
            if (e.descriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                put32(out, static_cast<std::uint32_t>(size));
                put32(out, static_cast<std::uint32_t>(claimed));
            }

            put32(central, 0x02014b50);
            put16(central, static_cast<std::uint16_t>(e.madeBy << 8 | version));
            put16(central, version);
            put16(central, flags);
            put16(central, e.method);
            put32(central, 0x58210000);
            put32(central, crc);
            put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
            put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(claimed));
            put16(central, static_cast<std::uint16_t>(e.name.size()));
            put16(central, static_cast<std::uint16_t>(extra.size()));
            put16(central, 0);  // comment
            put16(central, 0);  // disk
            put16(central, 0);  // internal attributes
            put32(central, e.externalAttributes);
            put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
            records.push_back(central.substr(central.size() - 46));
            central += e.name;
            central += extra;
            records.back() += extra;
        }
        for (const auto& [name, of] : aliases_) {
            std::string record = records.at(of);
            record[28] = static_cast<char>(name.size() & 0xFF);
            record[29] = static_cast<char>(name.size() >> 8);
            central += record.substr(0, 46) + name + record.substr(46);
        }
        const std::size_t count = entries_.size() + aliases_.size();
        const std::uint64_t centralAt = out.size();
        out += central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(count));
        put16(out, static_cast<std::uint16_t>(count));
        put32(out, static_cast<std::uint32_t>(central.size()));
        put32(out, static_cast<std::uint32_t>(centralAt));
        put16(out, 0);
        return out;
    }

private:
    static void put16(std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }
    static void put64(std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    }

    std::vector<RawEntry> entries_;
    std::vector<std::pair<std::string, std::size_t>> aliases_;
};

}  // namespace qk::test

#pragma once
// A hand-made PE image in memory: headers, a section table and whatever bytes a test plants.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qk::test {

class SyntheticImage {
public:
    static constexpr std::size_t kNtOffset = 0x80;
    static constexpr std::size_t kOptionalHeaderSize = 0xF0;
    static constexpr std::size_t kTableOffset = kNtOffset + 24 + kOptionalHeaderSize;

    explicit SyntheticImage(std::size_t size, std::uint8_t fill = 0x90) : bytes_(size, fill) {
        std::memset(bytes_.data(), 0, kTableOffset);
        put<std::int32_t>(0x3C, static_cast<std::int32_t>(kNtOffset));
        std::memcpy(&bytes_[kNtOffset], "PE\0\0", 4);
        put<std::uint16_t>(kNtOffset + 20, kOptionalHeaderSize);
        put<std::uint32_t>(kNtOffset + 24 + 56, static_cast<std::uint32_t>(size));
    }

    /// Appends a section table entry; the table's bytes are zeroed first so stale filler never shows.
    void addSection(std::string_view name, std::uint32_t rva, std::uint32_t rawSize) {
        const std::size_t entry = kTableOffset + sections_ * 40;
        std::memset(&bytes_[entry], 0, 40);
        std::memcpy(&bytes_[entry], name.data(), name.size());
        put<std::uint32_t>(entry + 8, rawSize);
        put<std::uint32_t>(entry + 12, rva);
        put<std::uint32_t>(entry + 16, rawSize);
        put<std::uint16_t>(kNtOffset + 6, static_cast<std::uint16_t>(++sections_));
    }

    /// Stores `text` and its NUL at `rva`.
    void putString(std::size_t rva, std::string_view text) {
        std::memcpy(&bytes_[rva], text.data(), text.size());
        bytes_[rva + text.size()] = 0;
    }

    /// Stores a 7-byte RIP-relative load at `rva` referring to `targetRva`.
    void putRef(std::size_t rva, std::size_t targetRva, std::uint8_t rex = 0x48, std::uint8_t op = 0x8D,
                std::uint8_t modrm = 0x05) {
        bytes_[rva] = rex;
        bytes_[rva + 1] = op;
        bytes_[rva + 2] = modrm;
        put<std::int32_t>(rva + 3, static_cast<std::int32_t>(static_cast<std::int64_t>(targetRva) -
                                                             static_cast<std::int64_t>(rva + 7)));
    }

    template <typename T>
    void put(std::size_t offset, T value) {
        std::memcpy(&bytes_[offset], &value, sizeof value);
    }

    std::uint8_t& operator[](std::size_t offset) { return bytes_[offset]; }
    const std::uint8_t* base() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    /// Offset of `p` from the image start, or -1 for nullptr, so failures print readably.
    std::ptrdiff_t rvaOf(const std::uint8_t* p) const { return p == nullptr ? -1 : p - bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sections_ = 0;
};

}  // namespace qk::test

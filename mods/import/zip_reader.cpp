#include "mods/import/zip_reader.h"

#include <zip.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>

#include "platform/file_output.h"

namespace qk {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::uint8_t kDosDirectory = 0x10;

// The archive's own checksum (CRC-32, the polynomial of zip and zlib).
std::uint32_t updateCrc(std::uint32_t crc, const char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

char* copyBuffer() {
    // One buffer per thread: archives are unpacked on one thread at a time, and a buffer of this size on
    // the stack of the game's render thread would be unkind.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) char[kCopyBuffer]);
    return buffer.get();
}

// True when `target` is a regular file of `size` bytes whose checksum is `crc`: the entry's bytes are there.
bool holdsAlready(const std::filesystem::path& target, std::uint64_t size, std::uint32_t crc, char* buffer) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(target, ec) || std::filesystem::file_size(target, ec) != size || ec)
        return false;
    InputFile in(target);
    if (!in.isOpen()) return false;
    std::uint32_t sum = 0;
    std::uint64_t total = 0;
    long long n = 0;
    while ((n = in.read(buffer, kCopyBuffer)) > 0) {
        sum = updateCrc(sum, buffer, static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    return n == 0 && total == size && sum == crc;
}

// Reads the archive file through a source of its own, apart from the one the open archive reads through.
class RawFile {
public:
    explicit RawFile(const std::filesystem::path& archive) {
        zip_error_t error;
        zip_error_init(&error);
#ifdef _WIN32
        source_ = zip_source_win32w_create(archive.c_str(), 0, -1, &error);
#else
        source_ = zip_source_file_create(archive.c_str(), 0, -1, &error);
#endif
        zip_error_fini(&error);
        if (source_ && zip_source_open(source_) != 0) {
            zip_source_free(source_);
            source_ = nullptr;
        }
    }
    ~RawFile() {
        if (!source_) return;
        zip_source_close(source_);
        zip_source_free(source_);
    }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    [[nodiscard]] bool isOpen() const {
        return source_ != nullptr;
    }
    [[nodiscard]] std::uint64_t size() const {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source_, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
        return stat.size;
    }
    [[nodiscard]] bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        if (zip_source_seek(source_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) return false;
        std::size_t done = 0;
        while (done < out.size()) {
            zip_int64_t n = zip_source_read(source_, out.data() + done, out.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    zip_source_t* source_ = nullptr;
};

}  // namespace

bool ZipReader::open(const std::filesystem::path& archive) noexcept {
    close();
    zip_error_t error;
    zip_error_init(&error);
#ifdef _WIN32
    // libzip's narrow zip_open takes names as UTF-8; the wide source takes the file system's own name.
    zip_source_t* source = zip_source_win32w_create(archive.c_str(), 0, -1, &error);
#else
    zip_source_t* source = zip_source_file_create(archive.c_str(), 0, -1, &error);
#endif
    if (source) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive_) zip_source_free(source);
    }
    zip_error_fini(&error);
    if (archive_) {
        try {
            path_ = archive;
        } catch (...) {
            close();
        }
    }
    return archive_ != nullptr;
}

void ZipReader::close() noexcept {
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    path_.clear();
}

std::uint64_t ZipReader::declaredSize(std::uint64_t index) const noexcept {
    if (!archive_) return 0;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return 0;
    return stat.size;
}

ZipLayout ZipReader::layout() const {
    if (!archive_) return {};
    RawFile file(path_);
    if (!file.isOpen()) return {};
    ZipLayout layout = readZipLayout(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        return file.readAt(offset, out);
    });
    if (layout.status != LayoutStatus::read) return layout;
    // The ranges are only worth checking when they are those of the entries the library will extract.
    const std::uint64_t count = entryCount();
    bool agrees = layout.entries.size() == count;
    for (std::uint64_t i = 0; agrees && i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const StoredEntry& entry = layout.entries[static_cast<std::size_t>(i)];
        agrees = zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) == 0 &&
                 (stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size == entry.compressedSize &&
                 (stat.valid & ZIP_STAT_SIZE) && stat.size == entry.size &&
                 (!(stat.valid & ZIP_STAT_CRC) || stat.crc == entry.crc);
    }
    if (!agrees) return {LayoutStatus::unreadable, {}};
    return layout;
}

std::uint64_t ZipReader::entryCount() const noexcept {
    if (!archive_) return 0;
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::string_view ZipReader::entryName(std::uint64_t index) const noexcept {
    if (!archive_) return {};
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    return name ? std::string_view(name) : std::string_view();
}

bool ZipReader::isDirectory(std::uint64_t index) const noexcept {
    std::string_view name = entryName(index);
    if (!name.empty() && name.back() == '/') return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return false;
    return (attributes & kDosDirectory) != 0;
}

ExtractResult ZipReader::extractToFile(std::uint64_t index, const std::filesystem::path& target) noexcept {
    if (!archive_) return ExtractResult::entryUnreadable;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0) return ExtractResult::entryUnreadable;
    std::time_t modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : static_cast<std::time_t>(-1);
    if (!(stat.valid & ZIP_STAT_SIZE)) return ExtractResult::entryUnreadable;
    char* buffer = copyBuffer();
    if (!buffer) return ExtractResult::notWritten;
    // An archive kept for a file that could not be written is unpacked again at every reload: what is
    // already there is not written again.
    if ((stat.valid & ZIP_STAT_CRC) && holdsAlready(target, stat.size, stat.crc, buffer)) {
        if (progress_) progress_->add(stat.size);
        return ExtractResult::alreadyThere;
    }

    zip_file_t* entry = zip_fopen_index(archive_, index, 0);
    if (!entry) return ExtractResult::entryUnreadable;
    std::optional<OutputFile> out(std::in_place, target);
    if (!out->isOpen()) {
        zip_fclose(entry);
        return ExtractResult::notWritten;
    }
    ExtractResult result = ExtractResult::extracted;
    std::uint64_t produced = 0;
    while (result == ExtractResult::extracted) {
        zip_int64_t n = zip_fread(entry, buffer, kCopyBuffer);
        if (n < 0) result = ExtractResult::entryUnreadable;
        if (n <= 0) break;
        produced += static_cast<std::uint64_t>(n);
        // The library finds a size that differs from the directory's only at the end of the data.
        if (produced > stat.size) {
            result = ExtractResult::entryUnreadable;
            break;
        }
        if (!out->write(buffer, static_cast<std::size_t>(n))) result = ExtractResult::notWritten;
        if (progress_) progress_->add(static_cast<std::uint64_t>(n));
    }
    // zip_fclose reports a checksum mismatch found at the end of the data.
    if (zip_fclose(entry) != 0 && result == ExtractResult::extracted) result = ExtractResult::entryUnreadable;
    if (result == ExtractResult::extracted) {
        if (out->finish(modified)) return result;
        result = ExtractResult::notWritten;
    }
    out.reset();  // closed before the cut-off file is removed
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return result;
}

}  // namespace qk

#include "mods/import/zip_reader.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "mods/import/compression_methods.h"
#include "mods/import/zip_codecs.h"
#include "mods/import/zip_layout.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"

namespace qk {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::uint8_t kDosDirectory = 0x10;
// The upper half of the external attributes of an entry made on Unix holds its st_mode.
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kDirectory = 0040000;

char* copyBuffer() noexcept {
    // One buffer per thread: archives are unpacked on one thread at a time, and a buffer of this size on
    // the stack of the game's render thread would be unkind.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) char[kCopyBuffer]);
    return buffer.get();
}

zip_source_t* fileSource(const std::filesystem::path& archive, zip_error_t* error) {
#ifdef _WIN32
    // libzip's narrow zip_open takes names as UTF-8; the wide source takes the file system's own name.
    return zip_source_win32w_create(archive.c_str(), 0, -1, error);
#else
    return zip_source_file_create(archive.c_str(), 0, -1, error);
#endif
}

// Archivers mark a name stored as UTF-8 (the directory's flag bit 11, or Info-ZIP's Unicode path field, which
// the library puts in the name's place); any other name is the bytes of whatever code page the author's
// system used, which the narrow code page reads as well as anything can. The library hands a marked name back
// as it is when asked for UTF-8, and converts any other non-ASCII name from CP437, so the two answers agree
// only for names marked UTF-8 (or plain ASCII, which is the same in both).
void readName(zip_t* archive, zip_uint64_t index, ArchiveEntry& entry) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) return;
    entry.name = raw;
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!strict || entry.name != strict ||
        std::ranges::all_of(entry.name, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    const std::u8string_view utf8(reinterpret_cast<const char8_t*>(raw), entry.name.size());
    const std::filesystem::path path(utf8);
    auto narrow = toNarrow(path);
    entry.nameIsExact = narrow.has_value();
    entry.name = narrow ? std::move(*narrow) : toNarrowLossy(path);
}

// Reads the archive file through a source of its own, apart from the one the open archive reads through.
class RawFile {
public:
    explicit RawFile(const std::filesystem::path& archive) {
        zip_error_t error;
        zip_error_init(&error);
        source_ = fileSource(archive, &error);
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

    [[nodiscard]] bool isOpen() const { return source_ != nullptr; }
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

// An entry's stored bytes, as libzip reads them with ZIP_FL_COMPRESSED.
class EntryStoredBytes final : public StoredBytes {
public:
    explicit EntryStoredBytes(zip_file_t* file) : file_(file) {}
    [[nodiscard]] std::int64_t read(void* out, std::size_t size) noexcept override {
        return zip_fread(file_, out, size);
    }

private:
    zip_file_t* file_;
};

// Checks what the entry decoded to against the checksum of the directory, which libzip does not check for an
// entry it hands over undecoded.
class ChecksummedSink final : public EntrySink {
public:
    explicit ChecksummedSink(EntrySink& sink) : sink_(sink) {}
    [[nodiscard]] bool put(const char* data, std::size_t size) noexcept override {
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size);
        return sink_.put(data, size);
    }
    [[nodiscard]] std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

private:
    EntrySink& sink_;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

}  // namespace

std::optional<ImportRefusal> ZipReader::open(const std::filesystem::path& archive) noexcept {
    close();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = fileSource(archive, &error);
    if (source) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive_) zip_source_free(source);
    }
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) return ImportRefusal{RefusalKind::notReadable, printable(why), {}};
    try {
        readDirectory();
        if (auto refusal = checkLayout(archive)) {
            close();
            return refusal;
        }
        return std::nullopt;
    } catch (const std::exception& failure) {
        close();
        return ImportRefusal{RefusalKind::notReadable, printable(failure.what()), {}};
    }
}

void ZipReader::close() noexcept {
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    entries_.clear();
    methods_.clear();
}

void ZipReader::readDirectory() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    entries_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    methods_.assign(entries_.size(), ZIP_CM_STORE);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        ArchiveEntry& entry = entries_[i];
        readName(archive_, i, entry);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) == 0) {
            if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
            if (stat.valid & ZIP_STAT_CRC) entry.crc = stat.crc;
            if (stat.valid & ZIP_STAT_MTIME) entry.modified = stat.mtime;
            entry.encrypted =
                (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
            if (stat.valid & ZIP_STAT_COMP_METHOD) methods_[i] = stat.comp_method;
        }
        if (!decodesZipMethod(methods_[i]) && !zip_compression_method_supported(methods_[i], 0))
            entry.unreadableMethod = zipMethodName(methods_[i]);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive_, i, 0, &system, &attributes);
        const std::uint32_t mode = system == kUnixHost ? (attributes >> 16) & kTypeMask : 0;
        const bool folderName = !entry.name.empty() && entry.name.back() == '/';
        if (mode == kSymbolicLink)
            entry.kind = ArchiveEntryKind::link;
        else if (folderName || mode == kDirectory || (attributes & kDosDirectory))
            entry.kind = ArchiveEntryKind::directory;
        else if (mode != 0 && mode != kRegular)
            entry.kind = ArchiveEntryKind::other;
    }
}

std::optional<ImportRefusal> ZipReader::checkLayout(const std::filesystem::path& archive) const {
    RawFile file(archive);
    ZipLayout layout;
    if (file.isOpen())
        layout = readZipLayout(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            return file.readAt(offset, out);
        });
    // The ranges are only worth checking when they are those of the entries the library will extract.
    bool agrees = layout.status == LayoutStatus::read && layout.entries.size() == entries_.size();
    for (std::size_t i = 0; agrees && i < entries_.size(); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const StoredEntry& stored = layout.entries[i];
        agrees = zip_stat_index(archive_, i, ZIP_FL_ENC_RAW, &stat) == 0 &&
                 (stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size == stored.compressedSize &&
                 (stat.valid & ZIP_STAT_SIZE) && stat.size == stored.size &&
                 (!(stat.valid & ZIP_STAT_CRC) || stat.crc == stored.crc);
    }
    if (!agrees)
        return ImportRefusal{RefusalKind::ambiguousLayout,
                             layout.status == LayoutStatus::ambiguous ? "can be read in more than one way"
                                                                      : "could not be checked",
                             {}};
    if (auto shared = findSharedData(layout.entries))
        // Entries that share stored data unpack to many times what the archive holds: a zip bomb.
        return ImportRefusal{
            RefusalKind::sharedData,
            printable(entries_[shared->first].name) + " and " + printable(entries_[shared->second].name),
            {}};
    return std::nullopt;
}

ReadStatus ZipReader::read(std::size_t index, EntrySink& sink) noexcept {
    damageReason_.clear();
    if (!archive_ || index >= entries_.size()) return ReadStatus::damaged;
    if (!entries_[index].unreadableMethod.empty()) return ReadStatus::unsupportedMethod;
    if (decodesZipMethod(methods_[index])) return readDecodedHere(index, sink);
    char* buffer = copyBuffer();
    if (!buffer) return ReadStatus::sinkFailed;
    zip_file_t* data = zip_fopen_index(archive_, index, 0);
    if (!data) {
        noteDamage(zip_get_error(archive_));
        return ReadStatus::damaged;
    }
    const std::uint64_t size = entries_[index].size;
    ReadStatus status = ReadStatus::read;
    std::uint64_t produced = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(data, buffer, kCopyBuffer);
        if (n < 0) {
            status = ReadStatus::damaged;
            noteDamage(zip_file_get_error(data));
        }
        if (n <= 0) break;
        produced += static_cast<std::uint64_t>(n);
        // The library finds a size that differs from the directory's only at the end of the data.
        if (produced > size) {
            status = ReadStatus::damaged;
            break;
        }
        if (!sink.put(buffer, static_cast<std::size_t>(n))) {
            status = ReadStatus::sinkFailed;
            break;
        }
    }
    // zip_fclose reports a checksum that differs, found at the end of the data.
    const int closed = zip_fclose(data);
    if (closed != 0 && status == ReadStatus::read) {
        status = ReadStatus::damaged;
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        noteDamage(&error);
        zip_error_fini(&error);
    }
    if (status == ReadStatus::read && produced != size) status = ReadStatus::damaged;
    return status;
}

void ZipReader::noteDamage(zip_error_t* error) noexcept {
    try {
        const char* text = error ? zip_error_strerror(error) : nullptr;
        damageReason_ = text ? printable(text) : std::string();
    } catch (...) {
        damageReason_.clear();
    }
}

ReadStatus ZipReader::readDecodedHere(std::size_t index, EntrySink& sink) noexcept {
    struct Close {
        void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
    };
    const std::unique_ptr<zip_file_t, Close> data(zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED));
    if (!data) {
        noteDamage(zip_get_error(archive_));
        return ReadStatus::damaged;
    }
    EntryStoredBytes stored(data.get());
    ChecksummedSink checked(sink);
    ReadStatus status = decodeZipEntry(methods_[index], entries_[index].size, stored, checked);
    const std::optional<std::uint32_t>& crc = entries_[index].crc;
    // Told in libzip's words, as for the entries it decodes.
    int code = ZIP_ER_OK;
    if (status == ReadStatus::damaged) code = ZIP_ER_COMPRESSED_DATA;
    if (status == ReadStatus::read && crc && checked.crc() != *crc) {
        status = ReadStatus::damaged;
        code = ZIP_ER_CRC;
    }
    if (code != ZIP_ER_OK) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        noteDamage(&error);
        zip_error_fini(&error);
    }
    return status;
}

}  // namespace qk

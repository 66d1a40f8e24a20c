#include "mods/import/libarchive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mods/import/compression_methods.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"

namespace qk {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

// A RAR archive's volume flag: set on every part of an archive split into volumes (Name.part1.rar, ...).
// libarchive reads only the file it is given, so entries that go on in the next part would be cut short.
bool isRarVolume(const std::filesystem::path& path) noexcept {
    struct Close {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
#ifdef _WIN32
    std::unique_ptr<std::FILE, Close> file(_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) return false;
    std::array<unsigned char, 64> head{};
    const std::size_t size = std::fread(head.data(), 1, head.size(), file.get());
    static constexpr unsigned char kRar4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    static constexpr unsigned char kRar5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    if (size >= 12 && std::memcmp(head.data(), kRar4, sizeof kRar4) == 0)
        // Main header: CRC (2), type 0x73 (1), flags (2); flag 1 is "volume".
        return head[9] == 0x73 && (head[10] & 0x01) != 0;
    if (size < 12 || std::memcmp(head.data(), kRar5, sizeof kRar5) != 0) return false;
    // After the CRC (4): header size, type (1 = main), header flags, [extra size], [data size], archive
    // flags (1 = volume), each a variable-length number.
    std::size_t at = sizeof kRar5 + 4;
    auto number = [&](std::uint64_t& value) {
        value = 0;
        for (int shift = 0; at < size && shift < 64; shift += 7) {
            const unsigned char byte = head[at++];
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return true;
        }
        return false;
    };
    std::uint64_t headerSize = 0, type = 0, flags = 0, skipped = 0, archiveFlags = 0;
    if (!number(headerSize) || !number(type) || type != 1 || !number(flags)) return false;
    if ((flags & 0x01) && !number(skipped)) return false;
    if ((flags & 0x02) && !number(skipped)) return false;
    return number(archiveFlags) && (archiveFlags & 0x01) != 0;
}

std::string errorOf(archive* stream) {
    const char* text = stream ? archive_error_string(stream) : nullptr;
    return text && *text ? printable(text) : std::string("it cannot be read");
}

// What the library said when a read failed: the player's reason, and the difference between damage and a
// method it cannot decode.
std::vector<char> failureText(archive* stream) {
    const char* text = archive_error_string(stream);
    if (!text) return {};
    return std::vector<char>(text, text + std::strlen(text));
}

// The directory's reading stops at an entry whose header names a method the reader refuses (a RAR 5
// dictionary past its limit); the entry's name is not read by then.
std::optional<ImportRefusal> methodRefusalIn(const std::string& error) {
    auto method = methodInLibarchiveError(error);
    if (!method) return std::nullopt;
    return ImportRefusal{
        RefusalKind::unsupportedMethod, "one of its files is compressed with " + *method, {}};
}

}  // namespace

void LibarchiveReader::Release::operator()(archive* stream) const noexcept {
    archive_read_free(stream);
}

// Reads the writing pass on a thread of its own, from entry `from` on, and hands over the data of the entries
// that are files in pieces, each entry closed by an end piece. Holds at most kAhead bytes not yet taken.
class LibarchiveReader::Decoder {
public:
    struct Piece {
        enum class Kind { data, end, failed, archiveEnd } kind = Kind::data;
        std::uint64_t entry = 0;
        std::uint64_t offset = 0;
        std::vector<char> bytes;
    };

    Decoder(Stream stream, std::vector<bool> wanted, std::uint64_t from)
        : stream_(std::move(stream)), wanted_(std::move(wanted)), from_(from), thread_([this] { run(); }) {}
    ~Decoder() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    /// The next piece, waiting for it.
    [[nodiscard]] Piece next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        held_ -= piece.bytes.size();
        lock.unlock();
        changed_.notify_all();
        return piece;
    }

private:
    static constexpr std::size_t kAhead = 8 << 20;

    // False once the reader stopped the pass.
    bool push(Piece piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || held_ < kAhead; });
        if (stop_) return false;
        held_ += piece.bytes.size();
        queue_.push_back(std::move(piece));
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    void run() noexcept {
        using Kind = Piece::Kind;
        try {
            for (std::uint64_t index = 0;; ++index) {
                archive_entry* header = nullptr;
                const int status = archive_read_next_header(stream_.get(), &header);
                if (status == ARCHIVE_EOF) {
                    push({Kind::archiveEnd, index, 0, {}});
                    return;
                }
                if (status < ARCHIVE_WARN) {
                    push({Kind::failed, index, 0, failureText(stream_.get())});
                    return;
                }
                // Reading the next header passes over the data of an entry not read here.
                if (index < from_ || index >= wanted_.size() || !wanted_[index]) continue;
                for (;;) {
                    const void* block = nullptr;
                    std::size_t size = 0;
                    la_int64_t offset = 0;
                    const int read = archive_read_data_block(stream_.get(), &block, &size, &offset);
                    if (read == ARCHIVE_EOF) break;
                    if (read < ARCHIVE_OK || offset < 0) {
                        push({Kind::failed, index, 0, failureText(stream_.get())});
                        return;
                    }
                    const char* bytes = static_cast<const char*>(block);
                    if (!push({Kind::data, index, static_cast<std::uint64_t>(offset),
                               std::vector<char>(bytes, bytes + size)}))
                        return;
                }
                if (!push({Kind::end, index, 0, {}})) return;
            }
        } catch (...) {
            // Out of memory for a piece: the entry waiting for it is not written.
            std::lock_guard lock(mutex_);
            queue_.push_back({Piece::Kind::failed, ~std::uint64_t{0}, 0, {}});
            changed_.notify_all();
        }
    }

    Stream stream_;
    std::vector<bool> wanted_;
    std::uint64_t from_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    std::size_t held_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once everything above is there
};

void LibarchiveReader::StopDecoder::operator()(Decoder* decoder) const noexcept {
    delete decoder;
}

LibarchiveReader::Stream LibarchiveReader::openStream(std::string* why) const noexcept {
    Stream stream(archive_read_new());
    if (!stream) return nullptr;
    int ok = ARCHIVE_OK;
    if (format_ == ArchiveFormat::sevenZip) {
        ok = archive_read_support_format_7zip(stream.get());
    } else {
        ok = archive_read_support_format_rar(stream.get());
        if (ok == ARCHIVE_OK) ok = archive_read_support_format_rar5(stream.get());
    }
    if (ok == ARCHIVE_OK) {
#ifdef _WIN32
        ok = archive_read_open_filename_w(stream.get(), path_.c_str(), kReadBlock);
#else
        ok = archive_read_open_filename(stream.get(), path_.c_str(), kReadBlock);
#endif
    }
    if (ok != ARCHIVE_OK) {
        if (why) *why = errorOf(stream.get());
        return nullptr;
    }
    return stream;
}

std::optional<ImportRefusal> LibarchiveReader::open(const std::filesystem::path& archivePath) noexcept {
    close();
    if (format_ != ArchiveFormat::sevenZip && format_ != ArchiveFormat::rar)
        return ImportRefusal{RefusalKind::notReadable, "not a 7z or RAR archive", {}};
    try {
        path_ = archivePath;
        std::string why;
        Stream listing = openStream(&why);
        if (!listing) return ImportRefusal{RefusalKind::notReadable, std::move(why), {}};
        for (;;) {
            archive_entry* header = nullptr;
            const int status = archive_read_next_header(listing.get(), &header);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                std::string why = errorOf(listing.get());
                entries_.clear();
                if (auto refusal = methodRefusalIn(why)) return refusal;
                return ImportRefusal{RefusalKind::notReadable, std::move(why), {}};
            }
            ArchiveEntry entry;
#ifdef _WIN32
            // The stored names are Unicode: they take the same narrow form as every other name.
            const wchar_t* wide = archive_entry_pathname_w(header);
            auto narrow = wide ? toNarrow(PathView(wide)) : std::nullopt;
            if (narrow)
                entry.name = std::move(*narrow);
            else if (wide)
                entry.name = toNarrowLossy(PathView(wide));
            entry.nameIsExact = narrow.has_value();
#else
            const char* utf8 = archive_entry_pathname_utf8(header);
            entry.nameIsExact = utf8 != nullptr;
            if (utf8) entry.name = utf8;
#endif
            // A name the library could not convert still names an entry that the plan must see and refuse,
            // rather than one dropped without a word: its stored bytes stand for it in the log.
            if (!entry.nameIsExact && entry.name.empty())
                if (const char* stored = archive_entry_pathname(header)) entry.name = stored;
            const mode_t type = archive_entry_filetype(header);
            const bool linked =
                archive_entry_hardlink(header) || archive_entry_symlink(header) || type == AE_IFLNK;
            // Archivers on Windows store no type bits at all for a file (RAR's DOS attributes, a 7z entry
            // without Unix attributes): no type is a file, not a device.
            entry.kind = linked                          ? ArchiveEntryKind::link
                         : type == AE_IFDIR              ? ArchiveEntryKind::directory
                         : type == AE_IFREG || type == 0 ? ArchiveEntryKind::file
                                                         : ArchiveEntryKind::other;
            if (!entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\') &&
                entry.kind == ArchiveEntryKind::file)
                entry.kind = ArchiveEntryKind::directory;
            entry.size = archive_entry_size_is_set(header) && archive_entry_size(header) > 0
                             ? static_cast<std::uint64_t>(archive_entry_size(header))
                             : 0;
            if (archive_entry_mtime_is_set(header)) entry.modified = archive_entry_mtime(header);
            entry.encrypted = archive_entry_is_data_encrypted(header) > 0;
            entries_.push_back(std::move(entry));
            // Skipping reads no data in 7z's listing mode and seeks over it in RAR.
            if (archive_read_data_skip(listing.get()) < ARCHIVE_WARN) {
                std::string why = errorOf(listing.get());
                entries_.clear();
                return ImportRefusal{RefusalKind::notReadable, std::move(why), {}};
            }
        }
        listing.reset();
        if (format_ == ArchiveFormat::rar && isRarVolume(path_)) {
            entries_.clear();
            return ImportRefusal{RefusalKind::volume, {}, {}};
        }
        return std::nullopt;
    } catch (...) {
        close();
        return ImportRefusal{RefusalKind::notReadable, "out of memory for its directory", {}};
    }
}

void LibarchiveReader::close() noexcept {
    decoder_.reset();
    stream_.reset();
    next_ = 0;
    started_ = false;
    failed_ = false;
    damageReason_.clear();
    entries_.clear();
    path_.clear();
}

ReadStatus LibarchiveReader::read(std::size_t index, EntrySink& sink) noexcept {
    if (index >= entries_.size() || index < next_ || failed_) return ReadStatus::damaged;
    if (entries_[index].kind != ArchiveEntryKind::file || entries_[index].encrypted)
        return ReadStatus::damaged;
    if (!started_) {
        started_ = true;
        try {
            std::vector<bool> wanted(entries_.size());
            for (std::size_t i = 0; i < entries_.size(); ++i)
                wanted[i] = entries_[i].kind == ArchiveEntryKind::file && !entries_[i].encrypted;
            Stream stream = openStream(&damageReason_);
            if (!stream) {
                failed_ = true;
                return ReadStatus::damaged;
            }
            decoder_.reset(new Decoder(std::move(stream), std::move(wanted), index));
        } catch (...) {
            // No thread (or no memory for one): the pass runs on this thread.
            decoder_.reset();
            stream_ = openStream();
        }
    }
    const ReadStatus status = decoder_ ? readDecoded(index, sink) : readHere(index, sink);
    next_ = index + 1;
    if (status == ReadStatus::damaged || status == ReadStatus::unsupportedMethod) {
        failed_ = true;
        decoder_.reset();
        stream_.reset();
    }
    return status;
}

ReadStatus LibarchiveReader::readDecoded(std::size_t index, EntrySink& sink) noexcept {
    using PieceKind = Decoder::Piece::Kind;
    const std::uint64_t size = entries_[index].size;
    std::uint64_t produced = 0;
    try {
        for (;;) {
            Decoder::Piece piece = decoder_->next();
            const bool lost = piece.kind == PieceKind::failed || piece.kind == PieceKind::archiveEnd;
            // Pieces of entries passed over are dropped.
            if (!lost && piece.entry < index) continue;
            if (piece.kind == PieceKind::failed)
                damageReason_ = printable({piece.bytes.data(), piece.bytes.size()});
            if (lost || piece.entry != index) return failure(index);
            if (piece.kind == PieceKind::end) break;
            // Data at another place than the next byte, or longer than the directory says, is a lie to fill
            // a disk with.
            if (piece.offset != produced || piece.bytes.size() > size - produced) return ReadStatus::damaged;
            produced += piece.bytes.size();
            if (!sink.put(piece.bytes.data(), piece.bytes.size())) return ReadStatus::sinkFailed;
        }
    } catch (...) {
        return ReadStatus::damaged;
    }
    return produced == size ? ReadStatus::read : ReadStatus::damaged;
}

void LibarchiveReader::noteDamage() noexcept {
    try {
        damageReason_ = errorOf(stream_.get());
    } catch (...) {
        damageReason_.clear();
    }
}

ReadStatus LibarchiveReader::failure(std::size_t index) noexcept {
    try {
        if (auto method = methodInLibarchiveError(damageReason_)) {
            entries_[index].unreadableMethod = std::move(*method);
            return ReadStatus::unsupportedMethod;
        }
    } catch (...) {
        // No memory for the name: the entry is refused all the same.
    }
    return ReadStatus::damaged;
}

ReadStatus LibarchiveReader::readHere(std::size_t index, EntrySink& sink) noexcept {
    if (!stream_) return ReadStatus::damaged;
    // Reading a header passes over the data of the entry before it.
    for (std::size_t at = next_; at <= index; ++at) {
        archive_entry* header = nullptr;
        if (archive_read_next_header(stream_.get(), &header) < ARCHIVE_WARN) {
            noteDamage();
            return failure(index);
        }
    }
    const std::uint64_t size = entries_[index].size;
    std::uint64_t produced = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(stream_.get(), &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_OK) {
            noteDamage();
            return failure(index);
        }
        if (offset < 0 || static_cast<std::uint64_t>(offset) != produced || length > size - produced)
            return ReadStatus::damaged;
        produced += length;
        if (length > 0 && !sink.put(static_cast<const char*>(block), length)) return ReadStatus::sinkFailed;
    }
    return produced == size ? ReadStatus::read : ReadStatus::damaged;
}

}  // namespace qk

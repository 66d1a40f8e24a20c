/*
 * Opens a ZIP archive through libzip, lists its entries and unpacks one entry at a time to a file.
 * The helpers that create, write, stamp and close the output exist once for Windows and once for
 * POSIX under the same names, so extraction reads the same on both. Every archive call takes its
 * entry by index in the archive opened last. An extraction that fails after creating its output
 * closes that file and then removes it.
 */
#include "mods/zip_reader.h"

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qk {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::uint8_t kDosDirectory = 0x10;

#ifdef _WIN32

using FileHandle = HANDLE;
const FileHandle kNoFile = INVALID_HANDLE_VALUE;

FileHandle createOutput(const std::filesystem::path& target) {
    return CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool writeOutput(FileHandle file, const char* data, std::size_t size) {
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// The archive's times are local times (DOS dates carry no zone); libzip has already made them a time_t.
bool stampAndClose(FileHandle file, std::time_t modified) {
    bool ok = true;
    if (modified != static_cast<std::time_t>(-1)) {
        ULARGE_INTEGER ticks;
        // FILETIME counts 100 ns steps from 1601 and time_t counts seconds from 1970, so the gap
        // is added before scaling: a time of 0 becomes 116444736000000000.
        ticks.QuadPart = (static_cast<std::uint64_t>(modified) + 11644473600ULL) * 10000000ULL;
        FILETIME time{ticks.LowPart, ticks.HighPart};
        ok = SetFileTime(file, nullptr, &time, &time) != 0;
    }
    // The close stands first so that it runs even when stamping failed.
    return CloseHandle(file) != 0 && ok;
}

void closeOutput(FileHandle file) {
    CloseHandle(file);
}

#else

using FileHandle = int;
const FileHandle kNoFile = -1;

FileHandle createOutput(const std::filesystem::path& target) {
    return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool writeOutput(FileHandle file, const char* data, std::size_t size) {
    // write may take only part of the data, so the rest is offered again until nothing is left.
    while (size > 0) {
        ssize_t n = ::write(file, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool stampAndClose(FileHandle file, std::time_t modified) {
    bool ok = true;
    if (modified != static_cast<std::time_t>(-1)) {
        timespec times[2] = {{modified, 0}, {modified, 0}};
        ok = ::futimens(file, times) == 0;
    }
    return ::close(file) == 0 && ok;
}

void closeOutput(FileHandle file) {
    ::close(file);
}

#endif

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
        // libzip takes over the source only when the open succeeds; after a failure it is still
        // ours to free.
        if (!archive_) zip_source_free(source);
    }
    zip_error_fini(&error);
    return archive_ != nullptr;
}

void ZipReader::close() noexcept {
    // Discarding drops the archive without writing anything back; clearing the pointer makes a
    // second close harmless.
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
}

std::uint64_t ZipReader::entryCount() const noexcept {
    if (!archive_) return 0;
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// The name comes as the bytes stored in the archive, with no conversion. The view points into
// libzip's memory, so it must not outlive the open archive.
std::string_view ZipReader::entryName(std::uint64_t index) const noexcept {
    if (!archive_) return {};
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    return name ? std::string_view(name) : std::string_view();
}

bool ZipReader::isDirectory(std::uint64_t index) const noexcept {
    std::string_view name = entryName(index);
    // A trailing slash settles it; only names without one need the DOS directory bit from the
    // entry's attributes.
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
    // Without a stored time, -1 tells stampAndClose to leave the file's times alone.
    std::time_t modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : static_cast<std::time_t>(-1);

    // The entry is opened before the output, because creating the output empties a file already at
    // the target.
    zip_file_t* entry = zip_fopen_index(archive_, index, 0);
    if (!entry) return ExtractResult::entryUnreadable;
    FileHandle out = createOutput(target);
    if (out == kNoFile) {
        zip_fclose(entry);
        return ExtractResult::notWritten;
    }
    // One buffer per thread: archives are unpacked on one thread at a time, and a buffer of this size on
    // the stack of the game's render thread would be unkind.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) char[kCopyBuffer]);
    ExtractResult result = buffer ? ExtractResult::extracted : ExtractResult::notWritten;
    // Reads until libzip returns 0: with full reads, 600 KiB arrives as 256, 256 and 88 KiB. A
    // negative count blames the entry, a failed write the target.
    while (result == ExtractResult::extracted) {
        zip_int64_t n = zip_fread(entry, buffer.get(), kCopyBuffer);
        if (n < 0) result = ExtractResult::entryUnreadable;
        if (n <= 0) break;
        if (!writeOutput(out, buffer.get(), static_cast<std::size_t>(n))) result = ExtractResult::notWritten;
    }
    // zip_fclose reports a checksum mismatch found at the end of the data.
    if (zip_fclose(entry) != 0 && result == ExtractResult::extracted) result = ExtractResult::entryUnreadable;
    if (result == ExtractResult::extracted) {
        // A failed stamp or close counts as not written, so the file is removed below.
        if (stampAndClose(out, modified)) return result;
        result = ExtractResult::notWritten;
    } else {
        closeOutput(out);
    }
    std::error_code ec;
    // The handle must be closed by now: it was opened without delete sharing, so Windows would
    // refuse the removal. The error code keeps a failed removal from throwing or replacing the
    // result.
    std::filesystem::remove(target, ec);
    return result;
}

}  // namespace qk

/*
 * Puts a streamed entry on disk while leaving an identical file untouched. Both platform halves
 * offer the same small set of functions, whose reads and writes name their offset, so EntryWriter
 * alone keeps the position. An entry goes through open(), put() for its pieces in order, then
 * finish(), or discard() to give it up. Comparing starts when a plain file of the same size
 * exists, and the first mismatch turns the rest of the entry to writing.
 */
#include "mods/import/entry_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qk {

namespace {

constexpr std::size_t kCompareBuffer = 256 * 1024;

char* compareBuffer() noexcept {
    // One per thread: archives are unpacked on one thread at a time, and this much on the stack of the
    // game's render thread would be unkind.
    static thread_local std::unique_ptr<char[]> buffer;
    // A failed allocation gives null instead of an exception; open() then skips the comparison and
    // writes the file anew.
    if (!buffer) buffer.reset(new (std::nothrow) char[kCompareBuffer]);
    return buffer.get();
}

#ifdef _WIN32

using Handle = HANDLE;

Handle openFile(const std::filesystem::path& target, bool keep) {
    // Keeping must not truncate, since put() compares with the old bytes; CREATE_ALWAYS empties
    // the file.
    return CreateFileW(target.c_str(), keep ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, FILE_SHARE_READ,
                       nullptr, keep ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool valid(Handle file) {
    return file != INVALID_HANDLE_VALUE;
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

bool readAt(Handle file, char* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD read = 0;
    return ReadFile(file, data, static_cast<DWORD>(size), &read, &where) && read == size;
}

bool writeAt(Handle file, const char* data, std::size_t size, std::uint64_t offset) {
    OVERLAPPED where = at(offset);
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(size), &written, &where) && written == size;
}

// Archive times are already a time_t in UTC (libarchive turns a RAR's DOS time, a local time, into one).
bool stamp(Handle file, std::time_t modified) {
    ULARGE_INTEGER ticks;
    // FILETIME counts 100-nanosecond ticks from 1601 and time_t seconds from 1970, so the seconds
    // are shifted first and then scaled: a time of 0 becomes 116444736000000000.
    ticks.QuadPart = (static_cast<std::uint64_t>(modified) + 11644473600ULL) * 10000000ULL;
    FILETIME time{ticks.LowPart, ticks.HighPart};
    return SetFileTime(file, nullptr, &time, &time) != 0;
}

bool closeHandle(Handle file) {
    return CloseHandle(file) != 0;
}

#else

using Handle = int;

Handle openFile(const std::filesystem::path& target, bool keep) {
    return keep ? ::open(target.c_str(), O_RDWR | O_CLOEXEC)
                : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool valid(Handle file) {
    return file >= 0;
}

bool readAt(Handle file, char* data, std::size_t size, std::uint64_t offset) {
    // One call may transfer less than asked, so the loop goes on from where it stopped; a result
    // of 0 means the file ended before `size` bytes.
    while (size > 0) {
        ssize_t n = ::pread(file, data, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool writeAt(Handle file, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(file, data, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool stamp(Handle file, std::time_t modified) {
    timespec times[2] = {{modified, 0}, {modified, 0}};
    return ::futimens(file, times) == 0;
}

bool closeHandle(Handle file) {
    return ::close(file) == 0;
}

#endif

}  // namespace

EntryWriter::~EntryWriter() {
    closeFile();
}

void EntryWriter::closeFile() noexcept {
    if (open_) closeHandle(file_);
    open_ = false;
}

bool EntryWriter::open(const std::filesystem::path& target, std::uint64_t size) noexcept {
    closeFile();
    position_ = 0;
    std::error_code ec;
    // Only a plain file of the same size can hold the entry already; anything else is written anew.
    comparing_ = std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec)) &&
                 std::filesystem::file_size(target, ec) == size && !ec && compareBuffer();
    file_ = openFile(target, comparing_);
    // Opening the old file for both reading and writing can fail where replacing it works, so the
    // second try gives up the comparison.
    if (!valid(file_) && comparing_) {
        comparing_ = false;
        file_ = openFile(target, false);
    }
    open_ = valid(file_);
    if (!open_) return false;
    try {
        target_ = target;
    } catch (...) {
        closeFile();
        return false;
    }
    return true;
}

bool EntryWriter::put(const char* data, std::size_t size) noexcept {
    if (!open_) return false;
    while (comparing_ && size > 0) {
        const std::size_t piece = std::min(size, kCompareBuffer);
        char* held = compareBuffer();
        // On a mismatch position_ stays at the start of the piece, and everything from there is
        // written. For a 600 KiB call at position 0 with a difference at 300 KiB, the first 256
        // KiB match and the other 344 KiB are written. The old file has the entry's size, so
        // writing over it leaves no stale tail.
        if (!readAt(file_, held, piece, position_) || std::memcmp(held, data, piece) != 0) {
            comparing_ = false;
            break;
        }
        position_ += piece;
        data += piece;
        size -= piece;
    }
    if (size == 0) return true;
    if (!writeAt(file_, data, size, position_)) return false;
    position_ += size;
    return true;
}

bool EntryWriter::finish(std::time_t modified, bool& changed) noexcept {
    changed = !comparing_;
    if (!open_) return false;
    bool ok = true;
    if (changed && modified != static_cast<std::time_t>(-1)) ok = stamp(file_, modified);
    // Cleared before closing, so that the destructor or the next open() does not close the same
    // handle twice.
    open_ = false;
    return closeHandle(file_) && ok;
}

// Works only while the file is open, so it has no effect after finish(). Closing comes before
// removal because Windows does not delete a file held open without delete sharing.
void EntryWriter::discard() noexcept {
    if (!open_) return;
    closeFile();
    std::error_code ec;
    std::filesystem::remove(target_, ec);
}

}  // namespace qk

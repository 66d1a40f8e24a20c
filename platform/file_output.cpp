/*
 * Writes and reads whole files through the system's own calls, once for Windows and once for
 * POSIX. The constructors only open; a failure stays in the handle for isOpen() to show, so
 * callers check that before any transfer. Output then goes through write() in order and ends with
 * finish(), which stamps the time after the last write, since a later write would change it again.
 */
#include "platform/file_output.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qk {

#ifdef _WIN32

namespace {

HANDLE handleOf(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

// A failed CreateFileW gives INVALID_HANDLE_VALUE, which becomes -1 here, the value
// NativeFileTraits treats as no file.
std::intptr_t numberOf(HANDLE file) {
    return reinterpret_cast<std::intptr_t>(file);
}

}  // namespace

void NativeFileTraits::close(Handle h) noexcept {
    CloseHandle(handleOf(h));
}

OutputFile::OutputFile(const std::filesystem::path& target) noexcept
    : file_(numberOf(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr))) {}

bool OutputFile::write(const char* data, std::size_t size) noexcept {
    DWORD written = 0;
    return WriteFile(handleOf(file_.get()), data, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

// An archive's times are local times (DOS dates carry no zone); libzip has already made them a time_t.
bool OutputFile::finish(std::time_t modified) noexcept {
    bool ok = true;
    if (modified != static_cast<std::time_t>(-1)) {
        ULARGE_INTEGER ticks;
        // FILETIME counts 100 ns steps from 1601, time_t seconds from 1970: a `modified` of 0
        // becomes 116444736000000000.
        ticks.QuadPart = (static_cast<std::uint64_t>(modified) + 11644473600ULL) * 10000000ULL;
        FILETIME time{ticks.LowPart, ticks.HighPart};
        ok = SetFileTime(handleOf(file_.get()), nullptr, &time, &time) != 0;
    }
    // The close comes first in the condition, so it runs even when setting the time failed.
    return CloseHandle(handleOf(file_.release())) != 0 && ok;
}

InputFile::InputFile(const std::filesystem::path& source) noexcept
    : file_(numberOf(CreateFileW(source.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

long long InputFile::read(char* data, std::size_t size) noexcept {
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with `read` at 0, so only a real failure gives -1.
    if (!ReadFile(handleOf(file_.get()), data, static_cast<DWORD>(size), &read, nullptr)) return -1;
    return read;
}

#else

void NativeFileTraits::close(Handle h) noexcept {
    ::close(static_cast<int>(h));
}

OutputFile::OutputFile(const std::filesystem::path& target) noexcept
    : file_(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}

bool OutputFile::write(const char* data, std::size_t size) noexcept {
    // One call may take only part of the data: if 4 of 10 bytes go out, the next round offers the
    // remaining 6.
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(file_.get()), data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::finish(std::time_t modified) noexcept {
    bool ok = true;
    const int fd = static_cast<int>(file_.release());
    if (modified != static_cast<std::time_t>(-1)) {
        timespec times[2] = {{modified, 0}, {modified, 0}};
        ok = ::futimens(fd, times) == 0;
    }
    return ::close(fd) == 0 && ok;
}

InputFile::InputFile(const std::filesystem::path& source) noexcept
    : file_(::open(source.c_str(), O_RDONLY | O_CLOEXEC)) {}

long long InputFile::read(char* data, std::size_t size) noexcept {
    return ::read(static_cast<int>(file_.get()), data, size);
}

#endif

}  // namespace qk

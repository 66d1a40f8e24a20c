#include "platform/atomic_file.h"

#include <new>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix_handles.h"
#endif

#include "platform/last_error.h"

namespace qk {

namespace {

namespace fs = std::filesystem;

fs::path temporaryBeside(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

// rename() replaces a read-only file on POSIX file systems; a player who made the file read-only asked for
// it to stay as it is.
bool isReadOnly(const fs::path& target) {
    std::error_code ec;
    auto status = fs::status(target, ec);
    return !ec && fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// The outcome of a write into the file itself. `touched` is false when the file is known to hold its old
// bytes still (the open or the reservation of space failed).
struct InPlaceWrite {
    std::error_code error;
    bool touched = false;
};

#ifdef _WIN32

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool writeWhole(HANDLE file, std::string_view bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool setSize(HANDLE file, LONGLONG size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

std::error_code writeAll(const fs::path& path, std::string_view bytes) {
    KernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lastError();
    if (!writeWhole(file.get(), bytes) || !FlushFileBuffers(file.get())) return lastError();
    return {};
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return lastError();
}

// The holder of the file may read and write it; we must let it go on doing so to be let in at all.
InPlaceWrite writeInPlace(const fs::path& path, std::string_view bytes) {
    KernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {lastError(), false};
    LARGE_INTEGER old{};
    if (!GetFileSizeEx(file.get(), &old)) return {lastError(), false};
    const auto size = static_cast<LONGLONG>(bytes.size());
    if (size > old.QuadPart) {
        // Claim the space before overwriting anything: a full disk then refuses the save while the file
        // still holds its old bytes.
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = size;
        if (!SetFileInformationByHandle(file.get(), FileAllocationInfo, &allocation, sizeof allocation) &&
            GetLastError() == ERROR_DISK_FULL)
            return {lastError(), false};
        if (!setSize(file.get(), size)) {
            InPlaceWrite refused{lastError(), false};
            refused.touched = !setSize(file.get(), old.QuadPart);
            return refused;
        }
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !writeWhole(file.get(), bytes) ||
        !setSize(file.get(), size) || !FlushFileBuffers(file.get()))
        return {lastError(), true};
    return {};
}

// The number of names the file has; 0 when it cannot be told.
unsigned linkCount(const fs::path& path) {
    KernelHandle file(
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
    return info.nNumberOfLinks;
}

// The path the system reaches when it opens `path`, links and junctions followed, without the "\\?\"
// prefix where a plain drive or share path says the same; empty when it cannot be told.
std::wstring finalPathOf(const fs::path& path) {
    KernelHandle file(
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return {};
    std::wstring text(MAX_PATH, L'\0');
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    DWORD length =
        GetFinalPathNameByHandleW(file.get(), text.data(), static_cast<DWORD>(text.size()), kFlags);
    if (length >= text.size()) {
        text.resize(length);
        length = GetFinalPathNameByHandleW(file.get(), text.data(), static_cast<DWORD>(text.size()), kFlags);
    }
    if (length == 0 || length >= text.size()) return {};
    text.resize(length);
    if (text.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + text.substr(8);
    if (text.starts_with(L"\\\\?\\") && text.size() < MAX_PATH + 4) return text.substr(4);
    return text;
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

#else

/// Closes `file` now, reporting the error that close() can bring (deferred write errors on some systems).
std::error_code closeReporting(FileDescriptor& file) {
    return ::close(file.release()) == 0 ? std::error_code{} : lastError();
}

std::error_code writeWhole(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    off_t at = 0;
    while (left > 0) {
        ssize_t n = ::pwrite(fd, p, left, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        p += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code writeAll(const fs::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return lastError();
    if (auto error = writeWhole(file.get(), bytes)) return error;
    if (::fsync(file.get()) != 0) return lastError();
    return closeReporting(file);
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return lastError();
}

InPlaceWrite writeInPlace(const fs::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0) return {lastError(), false};
    struct stat old {};
    if (::fstat(file.get(), &old) != 0) return {lastError(), false};
    const auto size = static_cast<off_t>(bytes.size());
    if (size > old.st_size) {
        // Claim the space before overwriting anything: a full disk then refuses the save while the file
        // still holds its old bytes. File systems without allocation go on with the plain write.
        const int result = ::posix_fallocate(file.get(), 0, size);
        if (result != 0 && result != EOPNOTSUPP && result != EINVAL) {
            const std::error_code refused(result, std::generic_category());
            // The reservation may have grown the file; its old bytes are untouched once it is cut back.
            return {refused, ::ftruncate(file.get(), old.st_size) != 0};
        }
    }
    if (auto error = writeWhole(file.get(), bytes)) return {error, true};
    if (::ftruncate(file.get(), size) != 0 || ::fsync(file.get()) != 0) return {lastError(), true};
    if (auto error = closeReporting(file)) return {error, true};
    return {};
}

unsigned linkCount(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<unsigned>(info.st_nlink);
}

#endif

}  // namespace

#ifdef _WIN32

fs::path finalLinkTarget(const fs::path& path) {
    const std::wstring file = finalPathOf(path);
    if (file.empty()) return path;
    // A folder on the way that is itself a link (or, under Wine, a link of the host system above the game
    // folder) changes the spelling but not the file: only a link at the file itself is followed.
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = L".";
    const std::wstring folder = finalPathOf(parent);
    if (!folder.empty() && sameText((fs::path(folder) / path.filename()).native(), file)) return path;
    return fs::path(file);
}

#else

fs::path finalLinkTarget(const fs::path& path) {
    // The kernel gives up after 40 links in a chain; a longer chain or a loop is left for the write to fail.
    constexpr int kMaxLinks = 40;
    fs::path current = path;
    std::error_code ec;
    for (int hop = 0; hop < kMaxLinks && fs::is_symlink(current, ec); ++hop) {
        fs::path next = fs::read_symlink(current, ec);
        if (ec) break;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    if (current == path) return path;
    fs::path resolved = fs::weakly_canonical(current, ec);
    return ec ? current : resolved;
}

#endif

FileSave writeFileSafely(const fs::path& target, std::string_view bytes) noexcept {
    FileSave save;
    try {
        save.written = finalLinkTarget(target);
        if (isReadOnly(save.written)) {
            save.error = std::make_error_code(std::errc::permission_denied);
            return save;
        }
        std::error_code ec;
        const fs::path tmp = temporaryBeside(save.written);
        if (auto error = writeAll(tmp, bytes)) {
            fs::remove(tmp, ec);
            save.error = error;
            return save;
        }
        // Replacing a file with other names would leave them holding the old bytes.
        if (!fs::is_regular_file(save.written, ec) || linkCount(save.written) <= 1) {
            save.replaceError = replace(tmp, save.written);
            if (!save.replaceError) return save;
            if (!fs::is_regular_file(save.written, ec)) {
                // A folder in its place, or nothing there to write into: nothing of ours may replace it.
                fs::remove(tmp, ec);
                save.error = save.replaceError;
                return save;
            }
        }
        save.inPlace = true;
        const InPlaceWrite written = writeInPlace(save.written, bytes);
        if (!written.error) {
            fs::remove(tmp, ec);
            return save;
        }
        save.error = written.error;
        if (written.touched)
            save.keptCopy = tmp;
        else
            fs::remove(tmp, ec);
        return save;
    } catch (const std::bad_alloc&) {
        save.error = std::make_error_code(std::errc::not_enough_memory);
        return save;
    }
}

}  // namespace qk

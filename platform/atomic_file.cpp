#include "platform/atomic_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace qk {

namespace {

namespace fs = std::filesystem;

fs::path temporaryBeside(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

#ifdef _WIN32

std::error_code lastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

std::error_code writeAll(const fs::path& path, std::string_view bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    std::error_code result;
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file))
        result = lastError();
    CloseHandle(file);
    return result;
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return lastError();
}

#else

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code writeAll(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return lastError();
    std::error_code result;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = lastError();
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!result && ::fsync(fd) != 0) result = lastError();
    if (::close(fd) != 0 && !result) result = lastError();
    return result;
}

std::error_code replace(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return {};
    return lastError();
}

#endif

}  // namespace

std::error_code writeFileAtomically(const fs::path& target, std::string_view bytes) noexcept {
    try {
        std::error_code ec;
        // rename() replaces a read-only file on POSIX file systems; a player who made the file read-only
        // asked for it to stay as it is.
        auto status = fs::status(target, ec);
        if (!ec && fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none)
            return std::make_error_code(std::errc::permission_denied);

        fs::path tmp = temporaryBeside(target);
        if (auto err = writeAll(tmp, bytes)) {
            fs::remove(tmp, ec);
            return err;
        }
        if (auto err = replace(tmp, target)) {
            fs::remove(tmp, ec);
            return err;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

}  // namespace qk

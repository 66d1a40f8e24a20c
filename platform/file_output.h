#pragma once
// Plain file output and input for unpacking archives: a file written from its start in pieces, then
// stamped with the entry's time; a file read from its start to compare with an entry. Safe replacement
// of a player's file is atomic_file.h.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "platform/unique_handle.h"

namespace qk {

/// An open file: a HANDLE on Windows, a descriptor elsewhere, held as a number to keep windows.h out.
struct NativeFileTraits {
    using Handle = std::intptr_t;
    static Handle none() noexcept { return -1; }
    static bool valid(Handle h) noexcept {
#ifdef _WIN32
        return h != -1 && h != 0;
#else
        return h >= 0;
#endif
    }
    static void close(Handle h) noexcept;
};

/// A file created, or emptied, to be written from its start.
class OutputFile {
public:
    /// Creates or truncates `target`, which others may read meanwhile; check isOpen().
    explicit OutputFile(const std::filesystem::path& target) noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return static_cast<bool>(file_); }
    /// Appends `size` bytes; false when not all of them were written.
    [[nodiscard]] bool write(const char* data, std::size_t size) noexcept;
    /// Sets the file's modification time to `modified` (none for -1) and closes it; false when either fails,
    /// the close reporting what the system could not write before.
    [[nodiscard]] bool finish(std::time_t modified) noexcept;

private:
    UniqueHandle<NativeFileTraits> file_;
};

/// A file opened for reading from its start; others may read, write or delete it meanwhile.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& source) noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return static_cast<bool>(file_); }
    /// Bytes read into `data`, 0 at the end, -1 on failure.
    [[nodiscard]] long long read(char* data, std::size_t size) noexcept;

private:
    UniqueHandle<NativeFileTraits> file_;
};

}  // namespace qk

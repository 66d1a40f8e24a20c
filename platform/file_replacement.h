#pragma once
// Files that take the place of others while the game may be reading them: each reader opens the old file or
// the new one, never a part of either. POSIX rename does this. On Windows a plain replace (MoveFileEx) is
// refused while anyone holds the old file open, even a reader that shares deletion, as the game does; so
// every old file is claimed first (held open for deletion, which shuts out a program that does not share
// it), and then replaced by a rename with POSIX semantics (Windows 10 on NTFS), or, where the system lacks
// those (older Windows, FAT drives, Wine), moved aside through its claim just before the new file moves in.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace qk {

class FileReplacement {
public:
    /// `aside` is a folder on the same volume where replaced files go while readers still hold them.
    explicit FileReplacement(std::filesystem::path aside);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Claims `target` for `source`. The error when another program holds `target` without letting it be
    /// replaced: nothing has changed then, and commit() may still be skipped.
    [[nodiscard]] std::error_code add(const std::filesystem::path& source,
                                      const std::filesystem::path& target);
    /// Moves each source to its target, in the order added. Returns the first error; `done` counts the files
    /// that took their place.
    [[nodiscard]] std::error_code commit(std::size_t& done) noexcept;

private:
    struct Claim;
    std::filesystem::path aside_;
    std::vector<std::unique_ptr<Claim>> claims_;
};

}  // namespace qk

#pragma once
// Lists one folder with the file system's own calls: the entry kinds come with the listing (readdir's d_type,
// the attributes of GetFileInformationByHandleEx's directory entries), so walking a mod tree costs no status
// call per file.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/narrow_text.h"
#include "platform/unique_handle.h"

namespace qk {

/// What a listed entry is, without following links.
enum class EntryKind : std::uint8_t {
    file,
    directory,
    link,  // a symbolic link or a junction; the walk decides what to do with its target
    other,
};

/// One entry of a listing; `name` stays valid until the next call to next().
struct DirectoryItem {
    PathView name;
    EntryKind kind = EntryKind::other;
    /// A file's size in bytes, as the listing gives it (Windows' directory entries carry it; elsewhere one
    /// status call per file, which only the native build makes); zero for anything else.
    std::uint64_t size = 0;
};

/// Which folder a path leads to, whatever links it went through: the same folder always gives the same value.
struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

/// Reads the identity of the folder at `folder`; false when it cannot be opened.
[[nodiscard]] bool readFolderIdentity(const PathChar* folder, FolderIdentity& identity) noexcept;

/// Where an absolute path finally leads, every link and junction on the way followed.
struct FinalPath {
    std::basic_string<PathChar> path;  // absolute, with the native separators; empty when `error` is set
    bool isFile = false;               // a regular file (else a folder or another object)
    std::error_code error;             // why it cannot be resolved (a dangling link, no access)
};

/// Resolves an absolute path to the object it leads to. Windows asks the object itself
/// (GetFinalPathNameByHandleW on a handle opened through the links), as the C runtime's filesystem library
/// cannot follow them there.
[[nodiscard]] FinalPath resolveFinalPath(const PathChar* path);

/// An open folder listing: the folder's own handle on Windows, a DIR elsewhere; kept opaque to keep windows.h
/// out of this header.
struct FolderListingTraits {
    using Handle = void*;
    static Handle none() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept;
};

/// Lists the entries of one folder ("." and ".." left out), in the file system's order.
class DirectoryReader {
public:
    /// Opens `folder` (a NUL-terminated path); check error() before reading.
    explicit DirectoryReader(const PathChar* folder) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    /// Why the folder could not be opened or read further; empty while all is well.
    [[nodiscard]] std::error_code error() const noexcept { return error_; }
    /// Fills `item` with the next entry; false at the end of the listing or on an error.
    [[nodiscard]] bool next(DirectoryItem& item) noexcept;
    /// Reads the index half of the listed folder's identity from the open listing: under Wine the volume half
    /// is a round trip to another process, and opening the folder once more costs as much as listing it.
    /// Folders whose indexes differ are different folders; equal indexes say nothing until
    /// readFolderIdentity compares the whole. False when it cannot be read.
    [[nodiscard]] bool folderIndex(std::uint64_t& index) const noexcept;

private:
    std::error_code error_;
    UniqueHandle<FolderListingTraits> listing_;
#ifdef _WIN32
    bool fill() noexcept;

    // Entries come in batches, as the system's own folder search fetches them.
    std::unique_ptr<unsigned char[]> batch_;
    std::size_t offset_ = 0;      // of the next entry in the batch
    bool batchHasEntry_ = false;  // the batch holds unread entries from offset_ on
#endif
};

}  // namespace qk

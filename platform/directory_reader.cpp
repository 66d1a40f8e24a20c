#include "platform/directory_reader.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "platform/last_error.h"

namespace qk {

#ifdef _WIN32

namespace {

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Without the \\?\ prefix the file calls refuse paths past MAX_PATH (260), and a mod tree a few dozen folders
// deep reaches that. The prefix takes the path as it is, so only absolute paths get it, with '\' only.
std::wstring longPathForm(const wchar_t* path) {
    std::wstring out(path);
    constexpr std::size_t kShortEnough = 240;  // MAX_PATH less room for "\*" and an 8.3 name
    if (out.size() < kShortEnough) return out;
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    if (startsWith(out, L"\\\\?\\") || startsWith(out, L"\\\\.\\")) return out;
    if (startsWith(out, L"\\\\")) return L"\\\\?\\UNC\\" + out.substr(2);
    if (out.size() >= 3 && out[1] == L':' && out[2] == L'\\') return L"\\\\?\\" + out;
    return out;
}

// The plain form of what GetFinalPathNameByHandleW gives, so it compares with the paths the walk forms.
std::wstring withoutLongPathPrefix(std::wstring path) {
    if (startsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (startsWith(path, L"\\\\?\\")) return path.substr(4);
    return path;
}

// No access rights asked: enough for the identity, and a folder held open by another program still answers.
KernelHandle openFolderForIdentity(const PathChar* folder) noexcept {
    std::wstring path;
    try {
        path = longPathForm(folder);
    } catch (...) {
        return KernelHandle();
    }
    return KernelHandle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

void FolderListingTraits::close(Handle h) noexcept {
    CloseHandle(static_cast<HANDLE>(h));
}

namespace {

// Enough for a few hundred entries per call, as FindFirstFileEx's large fetch asks for.
constexpr std::size_t kBatchBytes = 16 * 1024;

// The path of a folder as CreateFileW opens it: the long form where needed, without a trailing separator
// (the \\?\ form takes none), but for a drive's root.
std::wstring folderPath(const PathChar* folder) {
    std::wstring path = longPathForm(folder);
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

}  // namespace

DirectoryReader::DirectoryReader(const PathChar* folder) noexcept {
    // The folder's own handle lists it (GetFileInformationByHandleEx) and, unlike a FindFirstFileEx search,
    // also answers for the folder itself: the walk asks every folder for its index.
    try {
        batch_.reset(new unsigned char[kBatchBytes]);
        const HANDLE h = CreateFileW(folderPath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error_ = lastError();
            return;
        }
        listing_.reset(h);
    } catch (...) {
        error_ = std::make_error_code(std::errc::not_enough_memory);
        return;
    }
    // The first batch now: a file opens like a folder, and only the listing refuses it.
    (void)fill();
}

bool DirectoryReader::fill() noexcept {
    offset_ = 0;
    batchHasEntry_ = false;
    if (!GetFileInformationByHandleEx(static_cast<HANDLE>(listing_.get()), FileFullDirectoryInfo,
                                      batch_.get(), kBatchBytes)) {
        const DWORD err = GetLastError();
        if (err != ERROR_NO_MORE_FILES) error_ = {static_cast<int>(err), std::system_category()};
        return false;
    }
    batchHasEntry_ = true;
    return true;
}

bool DirectoryReader::next(DirectoryItem& item) noexcept {
    if (!listing_) return false;
    for (;;) {
        if (!batchHasEntry_ && !fill()) return false;
        const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(batch_.get() + offset_);
        if (entry->NextEntryOffset == 0) {
            batchHasEntry_ = false;
        } else {
            offset_ += entry->NextEntryOffset;
        }
        const PathView name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name == L"." || name == L"..") continue;
        item.name = name;
        const DWORD attributes = entry->FileAttributes;
        // Only links and junctions redirect; other reparse points (cloud placeholders, deduplicated files)
        // are ordinary files and folders to the walk. A reparse point's listing entry holds its tag where
        // the extended attributes' size would be.
        const bool isLink =
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (entry->EaSize == IO_REPARSE_TAG_SYMLINK || entry->EaSize == IO_REPARSE_TAG_MOUNT_POINT);
        item.size = 0;
        if (isLink) {
            item.kind = EntryKind::link;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.kind = EntryKind::directory;
        } else {
            item.kind = EntryKind::file;
            item.size = static_cast<std::uint64_t>(entry->EndOfFile.QuadPart);
        }
        return true;
    }
}

bool readFolderIdentity(const PathChar* folder, FolderIdentity& identity) noexcept {
    const KernelHandle folderHandle = openFolderForIdentity(folder);
    if (!folderHandle) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folderHandle.get(), &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

namespace {

// The file index from the handle alone (FileInternalInformation): GetFileInformationByHandle and FileIdInfo
// also ask the volume for its serial number, which Wine answers through its mount manager process.
using QueryInformationFile = LONG(NTAPI*)(HANDLE, void* status, void* info, ULONG length, int infoClass);
constexpr int kFileInternalInformation = 6;

QueryInformationFile queryInformationFile() noexcept {
    static const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    return query;
}

bool indexOfHandle(HANDLE h, std::uint64_t& index) noexcept {
    if (const QueryInformationFile query = queryInformationFile()) {
        struct {
            void* pointer;
            ULONG_PTR information;
        } status{};
        LARGE_INTEGER internal{};
        if (query(h, &status, &internal, sizeof internal, kFileInternalInformation) >= 0) {
            index = static_cast<std::uint64_t>(internal.QuadPart);
            return true;
        }
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

bool DirectoryReader::folderIndex(std::uint64_t& index) const noexcept {
    return listing_ && indexOfHandle(static_cast<HANDLE>(listing_.get()), index);
}

FinalPath resolveFinalPath(const PathChar* path) {
    FinalPath result;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through every link and junction, so the handle is
    // the target's; attribute access alone is granted even where reading is not.
    const KernelHandle target(CreateFileW(longPathForm(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target) {
        result.error = lastError();
        return result;
    }
    const HANDLE h = target.get();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        result.error = lastError();
        return result;
    }
    result.isFile = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // Room for the longest path Windows has; asking for the size first is answered differently by Wine.
    std::wstring final(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= final.size()) {
        result.error = length ? std::make_error_code(std::errc::filename_too_long) : lastError();
        return result;
    }
    final.resize(length);
    result.path = withoutLongPathPrefix(std::move(final));
    return result;
}

#else

FinalPath resolveFinalPath(const PathChar* path) {
    FinalPath result;
    struct stat st;
    if (::stat(path, &st) != 0) {
        result.error = {errno, std::generic_category()};
        return result;
    }
    result.isFile = S_ISREG(st.st_mode);
    char* resolved = ::realpath(path, nullptr);
    if (!resolved) {
        result.error = {errno, std::generic_category()};
        return result;
    }
    result.path = resolved;
    std::free(resolved);
    return result;
}

bool readFolderIdentity(const PathChar* folder, FolderIdentity& identity) noexcept {
    struct stat st;
    if (::stat(folder, &st) != 0) return false;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

DirectoryReader::DirectoryReader(const PathChar* folder) noexcept {
    DIR* d = ::opendir(folder);
    if (!d) {
        error_ = {errno, std::generic_category()};
        return;
    }
    listing_.reset(d);
}

void FolderListingTraits::close(Handle h) noexcept {
    ::closedir(static_cast<DIR*>(h));
}

bool DirectoryReader::folderIndex(std::uint64_t& index) const noexcept {
    struct stat st;
    if (!listing_ || ::fstat(::dirfd(static_cast<DIR*>(listing_.get())), &st) != 0) return false;
    index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool DirectoryReader::next(DirectoryItem& item) noexcept {
    if (!listing_) return false;
    DIR* d = static_cast<DIR*>(listing_.get());
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) error_ = {errno, std::generic_category()};
            return false;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        item.name = PathView(name);
        item.size = 0;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN || type == DT_REG) {
            // Some file systems leave the type out of the listing, and none gives the size in it.
            struct stat st;
            if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                item.kind = EntryKind::other;
                return true;
            }
            type = S_ISREG(st.st_mode)   ? DT_REG
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
            if (type == DT_REG) item.size = static_cast<std::uint64_t>(st.st_size);
        }
        item.kind = type == DT_REG   ? EntryKind::file
                    : type == DT_DIR ? EntryKind::directory
                    : type == DT_LNK ? EntryKind::link
                                     : EntryKind::other;
        return true;
    }
}

#endif

}  // namespace qk

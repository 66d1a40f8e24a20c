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

namespace qk {

#ifdef _WIN32

static_assert(sizeof(WIN32_FIND_DATAW) <= 600);

namespace {

bool isDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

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

std::error_code lastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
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
    FindClose(static_cast<HANDLE>(h));
}

DirectoryReader::DirectoryReader(const PathChar* folder) noexcept {
    std::wstring pattern;
    try {
        pattern = longPathForm(folder);
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
        pattern += L'*';
    } catch (...) {
        error_ = std::make_error_code(std::errc::not_enough_memory);
        return;
    }
    auto* data = reinterpret_cast<WIN32_FIND_DATAW*>(data_);
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = {static_cast<int>(GetLastError()), std::system_category()};
        return;
    }
    listing_.reset(h);
    pending_ = true;
}

bool DirectoryReader::next(DirectoryItem& item) noexcept {
    if (!listing_) return false;
    auto* data = reinterpret_cast<WIN32_FIND_DATAW*>(data_);
    for (;;) {
        if (!pending_) {
            if (!FindNextFileW(static_cast<HANDLE>(listing_.get()), data)) {
                DWORD err = GetLastError();
                if (err != ERROR_NO_MORE_FILES) error_ = {static_cast<int>(err), std::system_category()};
                return false;
            }
        }
        pending_ = false;
        if (isDotOrDotDot(data->cFileName)) continue;
        item.name = PathView(data->cFileName);
        DWORD attributes = data->dwFileAttributes;
        // Only links and junctions redirect; other reparse points (cloud placeholders, deduplicated files)
        // are ordinary files and folders to the walk.
        bool isLink =
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (data->dwReserved0 == IO_REPARSE_TAG_SYMLINK || data->dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        if (isLink)
            item.kind = EntryKind::link;
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = EntryKind::directory;
        else
            item.kind = EntryKind::file;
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

}  // namespace

bool readFolderIndex(const PathChar* folder, std::uint64_t& index) noexcept {
    const KernelHandle folderHandle = openFolderForIdentity(folder);
    if (!folderHandle) return false;
    const HANDLE h = folderHandle.get();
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

bool readFolderIndex(const PathChar* folder, std::uint64_t& index) noexcept {
    struct stat st;
    if (::stat(folder, &st) != 0) return false;
    index = static_cast<std::uint64_t>(st.st_ino);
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
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type out of the listing.
            struct stat st;
            if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                item.kind = EntryKind::other;
                return true;
            }
            type = S_ISREG(st.st_mode)   ? DT_REG
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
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

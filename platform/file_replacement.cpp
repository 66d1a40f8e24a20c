#include "platform/file_replacement.h"

#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#else
#include <cerrno>
#include <cstdio>
#endif

#include "platform/last_error.h"

namespace qk {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILE_RENAME_INFO's flags in its FileRenameInfoEx form (Windows 10 1709 and later).
constexpr DWORD kRenameReplace = 0x1;
constexpr DWORD kRenamePosix = 0x2;
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the file open as `file` (with DELETE access) to `to`.
bool renameHandle(HANDLE file, const fs::path& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) {
    // The name goes to the kernel as it is: a whole path, in the form that needs no further translation.
    std::wstring name = fs::absolute(to).lexically_normal().make_preferred().wstring();
    if (name.size() > 2 && name[1] == L':') name.insert(0, L"\\\\?\\");
    std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (kind == kRenameInfoEx)
        info->Flags = flags;
    else
        info->ReplaceIfExists = flags != 0;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    return SetFileInformationByHandle(file, kind, info, static_cast<DWORD>(buffer.size())) != 0;
}

KernelHandle openForRename(const fs::path& path) {
    return KernelHandle(CreateFileW(path.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

struct FileReplacement::Claim {
    fs::path source;
    fs::path target;
    KernelHandle old;  // the target, held for deletion; none when there was no file
};

std::error_code FileReplacement::add(const fs::path& source, const fs::path& target) {
    auto claim = std::make_unique<Claim>();
    claim->source = source;
    claim->target = target;
    claim->old = openForRename(target);
    if (!claim->old) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return {static_cast<int>(error), std::system_category()};
    }
    claims_.push_back(std::move(claim));
    return {};
}

std::error_code FileReplacement::commit(std::size_t& done) noexcept {
    done = 0;
    std::error_code first;
    try {
        std::size_t asideCount = 0;
        for (auto& claim : claims_) {
            std::error_code error;
            if (!claim->old) {
                if (!MoveFileExW(claim->source.c_str(), claim->target.c_str(), MOVEFILE_REPLACE_EXISTING))
                    error = lastError();
            } else {
                KernelHandle source = openForRename(claim->source);
                // Our own claim shares deletion, as POSIX semantics ask of every handle on the target.
                if (source &&
                    renameHandle(source.get(), claim->target, kRenameInfoEx, kRenameReplace | kRenamePosix)) {
                    source.reset();
                } else {
                    source.reset();
                    // The old file leaves through its claim, which readers that share deletion do not hinder,
                    // and the new one moves in right after.
                    const fs::path aside = aside_ / ("replaced-" + std::to_string(asideCount++));
                    if (!renameHandle(claim->old.get(), aside, FileRenameInfo, 1)) {
                        error = lastError();
                    } else if (!MoveFileExW(claim->source.c_str(), claim->target.c_str(), 0)) {
                        error = lastError();
                        renameHandle(claim->old.get(), claim->target, FileRenameInfo, 0);
                    } else {
                        claim->old.reset();
                        DeleteFileW(aside.c_str());  // pending while readers hold it; staging goes later
                    }
                }
            }
            claim->old.reset();
            if (!error)
                ++done;
            else if (!first)
                first = error;
        }
    } catch (...) {
        if (!first) first = std::make_error_code(std::errc::not_enough_memory);
    }
    claims_.clear();
    return first;
}

#else

struct FileReplacement::Claim {
    fs::path source;
    fs::path target;
};

std::error_code FileReplacement::add(const fs::path& source, const fs::path& target) {
    claims_.push_back(std::make_unique<Claim>(Claim{source, target}));
    return {};
}

std::error_code FileReplacement::commit(std::size_t& done) noexcept {
    done = 0;
    std::error_code first;
    for (auto& claim : claims_) {
        if (std::rename(claim->source.c_str(), claim->target.c_str()) == 0)
            ++done;
        else if (!first)
            first = {errno, std::generic_category()};
    }
    claims_.clear();
    return first;
}

#endif

FileReplacement::FileReplacement(fs::path aside) : aside_(std::move(aside)) {}

FileReplacement::~FileReplacement() = default;

}  // namespace qk

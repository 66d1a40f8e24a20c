#include "mods/list/folder_watch.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#endif

#include "mods/mod_names.h"
#include "mods/list/quiet_period.h"
#include "platform/log_text.h"
#include "platform/write_probe.h"

namespace qk {

namespace fs = std::filesystem;

std::string describeChange(const FolderChange& change) {
    const std::string name = printablePath(change.name);
    switch (change.kind) {
        case FolderChange::Kind::archiveAdded:
            return name + " was added";
        case FolderChange::Kind::folderAdded:
            return "folder " + name + " was added";
        case FolderChange::Kind::folderRemoved:
            return "folder " + name + " was removed";
    }
    return name;
}

#ifdef _WIN32

namespace {

// Every archive format a reload unpacks, in the letter case it is taken in.
bool isArchiveName(const fs::path& name) {
    return archiveFormat(name) != ArchiveFormat::none;
}
// Stands for "anything may have changed" (no file name holds '*').
const fs::path kEverything(L"*");
}  // namespace

struct FolderWatch::Impl {
    fs::path root;
    Sink sink;
    QuietPeriod quiet;
    KernelHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex lock;             // guards `retry` against retryWhenFree()
    std::set<fs::path> retry;    // archives to report once free
    std::set<fs::path> changed;  // names changed since the last report (watching thread only)
    std::set<fs::path> removed;  // of which these went away
    std::thread thread;
    alignas(8) BYTE buffer[16384];

    Impl(fs::path r, Sink s, std::chrono::milliseconds q)
        : root(std::move(r)), sink(std::move(s)), quiet(q) {}

    // The names a change can be about: archives, and anything that may be a folder. The log and the settings
    // file change all the time and are never a mod.
    void note(const fs::path& name, DWORD action) {
        const bool gone = action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME;
        if (action == FILE_ACTION_MODIFIED && !isArchiveName(name)) return;
        if (isOwnFileName(name.native())) return;
        const std::wstring text = name.native();
        if (text.find(L'\\') != std::wstring::npos) return;  // inside a mod folder
        changed.insert(name);
        if (gone)
            removed.insert(name);
        else
            removed.erase(name);
        quiet.touch(QuietPeriod::Clock::now());
    }

    // What the quiet spell's changes come to, as the folder stands now.
    std::vector<FolderChange> classify() {
        std::vector<FolderChange> changes;
        if (changed.contains(kEverything)) {
            // The change list overflowed: every folder and archive there now is a candidate.
            changed.clear();
            std::error_code ec;
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                changed.insert(it->path().filename());
        }
        for (const fs::path& name : changed) {
            std::error_code ec;
            const fs::file_status status = fs::status(root / name, ec);
            if (fs::is_directory(status)) {
                if (!removed.contains(name)) changes.push_back({FolderChange::Kind::folderAdded, name});
            } else if (fs::is_regular_file(status) && isArchiveName(name)) {
                std::lock_guard<std::mutex> guard(lock);
                retry.insert(name);
            } else if (!fs::exists(status) && removed.contains(name) && !isArchiveName(name)) {
                changes.push_back({FolderChange::Kind::folderRemoved, name});
            }
        }
        changed.clear();
        removed.clear();
        return changes;
    }

    // Archives that are complete now: their copier has let go.
    void collectFree(std::vector<FolderChange>& changes) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = retry.begin(); it != retry.end();) {
            std::error_code ec;
            if (!fs::is_regular_file(root / *it, ec)) {
                it = retry.erase(it);
            } else if (heldByAnotherProgram(root / *it)) {
                ++it;
            } else {
                changes.push_back({FolderChange::Kind::archiveAdded, *it});
                it = retry.erase(it);
            }
        }
    }

    void run() noexcept {
        try {
            watch();
        } catch (const std::exception& error) {
            spdlog::error("Watching {} stopped: {}", printablePath(root), printable(error.what()));
        }
    }

    void watch() {
        KernelHandle folder(CreateFileW(
            root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        KernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!folder || !done || !stop) {
            spdlog::warn("Not watching {} for new mods: error {}", printablePath(root), GetLastError());
            return;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
        bool reading = false;
        for (;;) {
            if (!reading) {
                ResetEvent(done.get());
                if (!ReadDirectoryChangesW(folder.get(), buffer, sizeof(buffer), FALSE, filter, nullptr,
                                           &overlapped, nullptr)) {
                    spdlog::warn("Stopped watching {} for new mods: error {}", printablePath(root),
                                 GetLastError());
                    return;
                }
                reading = true;
            }
            const HANDLE waits[] = {stop.get(), done.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 250);
            if (woke == WAIT_OBJECT_0) break;
            if (woke == WAIT_OBJECT_0 + 1) {
                reading = false;
                DWORD bytes = 0;
                if (GetOverlappedResult(folder.get(), &overlapped, &bytes, FALSE)) {
                    if (bytes == 0) {
                        // Too many changes for the buffer: look at the whole folder again.
                        changed.insert(kEverything);
                        quiet.touch(QuietPeriod::Clock::now());
                    }
                    for (DWORD offset = 0; bytes != 0;) {
                        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
                        note(fs::path(std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR))),
                             info->Action);
                        if (info->NextEntryOffset == 0) break;
                        offset += info->NextEntryOffset;
                    }
                }
            }
            std::vector<FolderChange> changes;
            if (quiet.due(QuietPeriod::Clock::now())) changes = classify();
            if (!quiet.pending()) collectFree(changes);
            if (!changes.empty()) sink(std::move(changes));
        }
        CancelIoEx(folder.get(), &overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(folder.get(), &overlapped, &bytes, TRUE);
    }
};

FolderWatch::FolderWatch(fs::path root, Sink sink, std::chrono::milliseconds quiet)
    : impl_(std::make_unique<Impl>(std::move(root), std::move(sink), quiet)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FolderWatch::~FolderWatch() {
    if (impl_->stop) SetEvent(impl_->stop.get());
    if (impl_->thread.joinable()) impl_->thread.join();
}

void FolderWatch::retryWhenFree(const std::vector<fs::path>& archives) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->retry.insert(archives.begin(), archives.end());
}

#else

struct FolderWatch::Impl {};

FolderWatch::FolderWatch(fs::path, Sink, std::chrono::milliseconds) : impl_(std::make_unique<Impl>()) {}
FolderWatch::~FolderWatch() = default;
void FolderWatch::retryWhenFree(const std::vector<fs::path>&) {}

#endif

}  // namespace qk

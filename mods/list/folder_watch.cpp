#include "mods/list/folder_watch.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#endif

#include "base/log.h"
#include "mods/list/quiet_period.h"
#include "mods/mod_names.h"
#include "platform/directory_reader.h"
#include "platform/log_text.h"
#include "platform/write_probe.h"

namespace qk {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

using Clock = QuietPeriod::Clock;

// How long one wait for notices lasts before the root is looked at again: under Wine the read of a removed
// folder never ends, so only a look tells that it went.
constexpr DWORD kTickMs = 250;
// A lost root is looked for soon at first (a sync tool puts it back at once), then less and less often.
constexpr DWORD kFirstLookMs = 100;
constexpr DWORD kLongestLookMs = 2000;
// 64 KiB: the most a read of a folder shared over the network takes.
constexpr DWORD kNoticeBytes = 64 * 1024;

NoticeAction noticeAction(DWORD action) {
    switch (action) {
        case FILE_ACTION_ADDED:
            return NoticeAction::added;
        case FILE_ACTION_REMOVED:
            return NoticeAction::removed;
        case FILE_ACTION_RENAMED_OLD_NAME:
            return NoticeAction::renamedFrom;
        case FILE_ACTION_RENAMED_NEW_NAME:
            return NoticeAction::renamedTo;
        default:
            return NoticeAction::modified;
    }
}

// Why the root cannot be watched, for "Stopped watching quendakit: <why>"; `logGone` when the log's file
// went with the folder.
struct Loss {
    std::string why;
    bool logGone = false;
};

Loss lossFromError(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {"the folder is gone", true};
    return {"error " + std::to_string(error), false};
}

// A read of the tree's notices under way: the system writes into the buffer until it ends, so it is cancelled
// and waited for before the buffer or the handle go.
struct ReadInFlight {
    HANDLE folder;
    OVERLAPPED* overlapped;
    bool active = false;
    ~ReadInFlight() {
        if (!active) return;
        CancelIoEx(folder, overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(folder, overlapped, &bytes, TRUE);
    }
};

}  // namespace

struct FolderWatch::Impl {
    fs::path root;
    Sink sink;
    QuietPeriod quiet;
    KernelHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex lock;                              // guards `retry` against retryWhenFree()
    std::map<fs::path, Clock::time_point> retry;  // archives to report once free, with when they last changed
    // The watching thread's own: what the current quiet spell has seen.
    SpellActivity spell;
    bool everything = false;  // the notices overflowed: anything may have changed
    Clock::time_point everythingAt{};
    bool rootBack = false;
    Clock::time_point rootBackAt{};
    std::thread thread;
    std::unique_ptr<BYTE[]> buffer{new BYTE[kNoticeBytes]};

    Impl(fs::path r, Sink s, std::chrono::milliseconds q)
        : root(std::move(r)), sink(std::move(s)), quiet(q) {}

    void note(const fs::path& relative, DWORD action, Clock::time_point now) {
        if (noteNotice(spell, relative, noticeAction(action), now)) quiet.touch(now);
    }

    // What the quiet spell's notices come to, as the tree stands now.
    std::vector<FolderChange> classify() {
        std::vector<FolderChange> changes;
        if (everything) {
            // Every name there now is a candidate, as if it had just come.
            std::error_code ec;
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                noteNotice(spell, it->path().filename(), NoticeAction::added, everythingAt);
            everything = false;
        }
        if (rootBack) {
            changes.push_back({FolderChange::Kind::rootReturned, root.filename(), rootBackAt});
            rootBack = false;
        }
        for (const auto& [name, activity] : spell.names) {
            std::error_code ec;
            const fs::file_status status = fs::status(root / name, ec);
            FoundAs found = FoundAs::other;
            if (fs::is_directory(status))
                found = FoundAs::folder;
            else if (fs::is_regular_file(status) && activity.archiveName)
                found = FoundAs::archive;
            else if (!fs::exists(status))
                found = FoundAs::nothing;
            FolderChange::Kind kind{};
            switch (judgeActivity(activity, found, kind)) {
                case Verdict::report:
                    changes.push_back({kind, name, activity.last});
                    break;
                case Verdict::waitUntilFree: {
                    std::lock_guard<std::mutex> guard(lock);
                    Clock::time_point& seen = retry[name];
                    seen = std::max(seen, activity.last);
                    break;
                }
                case Verdict::none:
                    break;
            }
        }
        spell.names.clear();
        return changes;
    }

    // Archives that are complete now: their copier has let go.
    void collectFree(std::vector<FolderChange>& changes) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = retry.begin(); it != retry.end();) {
            std::error_code ec;
            if (!fs::is_regular_file(root / it->first, ec)) {
                it = retry.erase(it);
            } else if (heldByAnotherProgram(root / it->first)) {
                ++it;
            } else {
                changes.push_back({FolderChange::Kind::archiveAdded, it->first, it->second});
                it = retry.erase(it);
            }
        }
    }

    void run() noexcept {
        try {
            watchUntilStopped();
        } catch (const std::exception& error) {
            spdlog::error("Watching {} stopped: {}", printablePath(root), printable(error.what()));
        } catch (...) {
            spdlog::error("Watching {} stopped", printablePath(root));
        }
    }

    [[nodiscard]] bool stopAsked(DWORD waitMs) const {
        return WaitForSingleObject(stop.get(), waitMs) == WAIT_OBJECT_0;
    }

    // Watches the root while it is there; when it goes, looks for it with a growing pause until it is back.
    void watchUntilStopped() {
        KernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done || !stop) {
            spdlog::warn("Not watching {} for new mods: error {}", printablePath(root), GetLastError());
            return;
        }
        bool lost = false;
        bool logHeld = false;
        DWORD lookMs = kFirstLookMs;
        for (;;) {
            Loss loss;
            {
                KernelHandle folder(CreateFileW(
                    root.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
                if (!folder) {
                    loss = lossFromError(GetLastError());
                } else {
                    if (lost) {
                        if (logHeld) reopenLogFile();
                        spdlog::info("Watching {} again", printablePath(root));
                        lost = logHeld = false;
                        // Whatever the folder holds now is news to the list.
                        rootBack = true;
                        rootBackAt = Clock::now();
                        quiet.touch(rootBackAt);
                    }
                    if (watchOpenRoot(folder.get(), done.get(), loss)) return;
                }
            }  // the handle is closed here: on Windows a folder being deleted goes only once it is
            // The log is held before the stop is told, or the line would go into the removed file.
            if (!logHeld && (loss.logGone || GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)) {
                holdLogFile();
                logHeld = true;
            }
            if (!lost) {
                spdlog::warn("Stopped watching {}: {}", printablePath(root), loss.why);
                lost = true;
                lookMs = kFirstLookMs;
            }
            if (stopAsked(lookMs)) return;
            lookMs = std::min(lookMs * 2, kLongestLookMs);
        }
    }

    // Wine watches a folder that was there before the watch began only once the program opens it (its server
    // adds a subfolder when it is opened below a watched one), so every folder of the tree is opened once,
    // parents first. Windows needs none of it; there it costs one listing of the tree's folders.
    void openSubfolders() const {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            if (it.depth() == 0 && isOwnFileName(it->path().filename().native()))
                it.disable_recursion_pending();
            else if (!it->is_directory(kindError) || it->is_symlink(kindError))
                it.disable_recursion_pending();
        }
    }

    // Whether the root the watch holds is still the folder at the root's path.
    [[nodiscard]] bool stillThere(HANDLE folder, const FolderIdentity& watched, Loss& loss) const {
        BY_HANDLE_FILE_INFORMATION info;
        // A removed folder's handle shows no link left (Wine lets a folder go while it is open).
        if (GetFileInformationByHandle(folder, &info) && info.nNumberOfLinks == 0) {
            loss = {"the folder is gone", true};
            return false;
        }
        FolderIdentity now;
        if (!readFolderIdentity(root.c_str(), now)) {
            loss = lossFromError(GetLastError());
            return false;
        }
        if (!(now == watched)) {
            loss = {"another folder took its place", true};
            return false;
        }
        return true;
    }

    // Watches the open root until a stop is asked (true) or the root is lost (false, with `loss`).
    bool watchOpenRoot(HANDLE folder, HANDLE done, Loss& loss) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(folder, &info)) {
            loss = lossFromError(GetLastError());
            return false;
        }
        const FolderIdentity watched{info.dwVolumeSerialNumber,
                                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        ReadInFlight read{folder, &overlapped};
        bool subfoldersOpened = false;
        const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
        for (;;) {
            if (!read.active) {
                ResetEvent(done);
                if (!ReadDirectoryChangesW(folder, buffer.get(), kNoticeBytes, TRUE, filter, nullptr,
                                           &overlapped, nullptr)) {
                    loss = lossFromError(GetLastError());
                    return false;
                }
                read.active = true;
                if (!subfoldersOpened) {
                    openSubfolders();
                    subfoldersOpened = true;
                }
            }
            const HANDLE waits[] = {stop.get(), done};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kTickMs);
            if (woke == WAIT_OBJECT_0) return true;
            const Clock::time_point now = Clock::now();
            if (woke == WAIT_OBJECT_0 + 1) {
                read.active = false;
                DWORD bytes = 0;
                if (!GetOverlappedResult(folder, &overlapped, &bytes, FALSE)) {
                    const DWORD error = GetLastError();
                    if (error != ERROR_NOTIFY_ENUM_DIR) {
                        if (stillThere(folder, watched, loss)) loss = lossFromError(error);
                        return false;
                    }
                    bytes = 0;
                }
                if (bytes == 0) {
                    // Too many changes for the buffer: look at the whole folder again.
                    everything = true;
                    everythingAt = now;
                    quiet.touch(now);
                }
                for (DWORD offset = 0; bytes != 0;) {
                    const auto* notice =
                        reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer.get() + offset);
                    note(fs::path(std::wstring(notice->FileName, notice->FileNameLength / sizeof(WCHAR))),
                         notice->Action, now);
                    if (notice->NextEntryOffset == 0) break;
                    offset += notice->NextEntryOffset;
                }
            } else if (!stillThere(folder, watched, loss)) {
                return false;
            }
            std::vector<FolderChange> changes;
            if (quiet.due(now)) changes = classify();
            if (!quiet.pending()) collectFree(changes);
            if (!changes.empty()) sink(std::move(changes));
        }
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
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(impl_->lock);
    for (const fs::path& archive : archives) impl_->retry[archive] = now;
}

#else

struct FolderWatch::Impl {};

FolderWatch::FolderWatch(fs::path, Sink, std::chrono::milliseconds) : impl_(std::make_unique<Impl>()) {}
FolderWatch::~FolderWatch() = default;
void FolderWatch::retryWhenFree(const std::vector<fs::path>&) {}

#endif

}  // namespace qk

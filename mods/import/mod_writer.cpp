#include "mods/import/mod_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>

#include "platform/file_output.h"
#include "platform/file_replacement.h"
#include "platform/log_text.h"
#include "platform/narrow_text.h"

namespace qk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuffer = 256 * 1024;

// How long an update waits for a file that another program holds open without letting it be replaced (an
// editor, a viewer): a second covers a program that only reads the file once.
constexpr int kReplaceTries = 20;
constexpr std::chrono::milliseconds kReplacePause{50};

char* scratchBuffer() noexcept {
    // One per thread: imports run on one thread at a time, and this much on the stack of the game's render
    // thread (a reload at start-up) would be unkind.
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer.reset(new (std::nothrow) char[kBuffer]);
    return buffer.get();
}

// Reads exactly `size` bytes unless the file ends or fails first; how many came.
std::size_t readFully(InputFile& in, char* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const long long n = in.read(data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// An entry's bytes on their way to the staged file. While they equal the mod's current file (an update of the
// same size), nothing is written; at the first difference the equal part is copied over from the current file
// and writing goes on from there.
class FileSink final : public EntrySink {
public:
    FileSink(fs::path staged, fs::path current, ImportProgress* progress) noexcept
        : staged_(std::move(staged)), current_(std::move(current)), progress_(progress) {}

    /// Opens the comparison with the current file, if there is one of `size` bytes; otherwise the staged
    /// file.
    bool start(std::uint64_t size) noexcept {
        std::error_code ec;
        if (!current_.empty() && fs::is_regular_file(fs::symlink_status(current_, ec)) &&
            fs::file_size(current_, ec) == size && !ec && scratchBuffer()) {
            compared_.emplace(current_);
            if (compared_->isOpen()) return true;
            compared_.reset();
        }
        return openStaged();
    }

    bool put(const char* data, std::size_t size) noexcept override {
        if (progress_) progress_->add(size);
        while (compared_ && size > 0) {
            const std::size_t piece = std::min(size, kBuffer);
            char* held = scratchBuffer();
            if (readFully(*compared_, held, piece) != piece || std::memcmp(held, data, piece) != 0) {
                compared_.reset();
                if (!openStaged() || !copyEqualPart()) return false;
                break;
            }
            position_ += piece;
            data += piece;
            size -= piece;
        }
        if (size == 0) return true;
        if (!out_->write(data, size)) return false;
        position_ += size;
        return true;
    }

    /// True when the entry equals the current file and nothing was staged.
    [[nodiscard]] bool unchanged() const noexcept { return compared_.has_value(); }

    /// Closes and stamps the staged file; false when that failed.
    [[nodiscard]] bool finish(std::time_t modified) noexcept {
        if (compared_) return true;
        const bool ok = out_ && out_->finish(modified);
        out_.reset();
        return ok;
    }

    /// Drops the staged file: a cut-off file is worth nothing.
    void discard() noexcept {
        compared_.reset();
        out_.reset();
        std::error_code ec;
        fs::remove(staged_, ec);
    }

private:
    bool openStaged() noexcept {
        out_.emplace(staged_);
        return out_->isOpen();
    }

    bool copyEqualPart() noexcept {
        InputFile again(current_);
        char* buffer = scratchBuffer();
        for (std::uint64_t left = position_; left > 0;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBuffer));
            if (!again.isOpen() || readFully(again, buffer, piece) != piece || !out_->write(buffer, piece))
                return false;
            left -= piece;
        }
        return true;
    }

    fs::path staged_;
    fs::path current_;
    ImportProgress* progress_;
    std::optional<InputFile> compared_;
    std::optional<OutputFile> out_;
    std::uint64_t position_ = 0;
};

// A relative path as one key for counting, in one letter case where the file system ignores case.
std::string countingKey(const fs::path& relative) {
    std::string key = printablePath(fs::path(relative.generic_string<PathChar>()));
#ifdef _WIN32
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return key;
}

ImportRefusal notWritten(const ArchiveEntry& entry, const std::string& why) {
    return {RefusalKind::notWritten, printable(entry.name) + ": " + why, {}};
}

}  // namespace

StagedMod::StagedMod(fs::path modFolder, fs::path staging, ImportProgress* progress) noexcept
    : modFolder_(std::move(modFolder)), staging_(std::move(staging)), progress_(progress) {}

StagedMod::~StagedMod() {
    removeStaging();
}

void StagedMod::removeStaging() noexcept {
    removeLeftoverStaging(staging_);
    std::error_code ec;
    fs::remove(staging_.parent_path(), ec);  // only when empty
}

std::optional<ImportRefusal> StagedMod::begin() noexcept {
    try {
        std::error_code ec;
        const fs::file_status status = fs::status(modFolder_, ec);
        if (fs::exists(status) && !fs::is_directory(status))
            return ImportRefusal{RefusalKind::folderIsFile, printablePath(modFolder_), {}};
        update_ = fs::is_directory(status);
        if (!removeLeftoverStaging(staging_))
            return ImportRefusal{
                RefusalKind::notWritten,
                "the folder " + printablePath(staging_) + " left by an earlier import cannot be removed",
                {}};
        fs::create_directories(staging_, ec);
        if (ec)
            return ImportRefusal{RefusalKind::notWritten,
                                 printablePath(staging_) + " could not be created: " + ec.message(),
                                 {}};
        return std::nullopt;
    } catch (const std::exception& error) {
        return ImportRefusal{RefusalKind::notWritten, printable(error.what()), {}};
    }
}

std::optional<ImportRefusal> StagedMod::write(const PlannedEntry& planned, const ArchiveEntry& entry,
                                              ArchiveReader& reader) noexcept {
    try {
        const fs::path staged = staging_ / planned.relative;
        std::error_code ec;
        if (planned.directory) {
            fs::create_directories(staged, ec);
            if (ec) return notWritten(entry, "its folder could not be created: " + ec.message());
            staged_.push_back({planned.relative, true});
            return std::nullopt;
        }
        fs::path parent = staged.parent_path();
        if (parent != lastParent_) {
            fs::create_directories(parent, ec);
            if (ec) return notWritten(entry, "its folder could not be created: " + ec.message());
            lastParent_ = std::move(parent);
        }
        planned_.push_back(planned.relative);
        FileSink sink(staged, update_ ? modFolder_ / planned.relative : fs::path(), progress_);
        if (!sink.start(entry.size)) {
            sink.discard();
            return notWritten(entry, "the file could not be written");
        }
        switch (reader.read(planned.index, sink)) {
            case ReadStatus::read:
                break;
            case ReadStatus::damaged:
                sink.discard();
                return ImportRefusal{RefusalKind::damaged, printable(entry.name), {}, reader.damageReason()};
            case ReadStatus::sinkFailed:
                sink.discard();
                return notWritten(entry, "the file could not be written");
            case ReadStatus::unsupportedMethod:
                sink.discard();
                return methodRefusal(entry);
        }
        if (sink.unchanged()) return std::nullopt;
        if (!sink.finish(entry.modified)) {
            sink.discard();
            return notWritten(entry, "the file could not be written");
        }
        staged_.push_back({planned.relative, false});
        return std::nullopt;
    } catch (const std::exception& error) {
        return notWritten(entry, printable(error.what()));
    }
}

Result<PublishReport, ImportRefusal> StagedMod::publish() noexcept {
    try {
        if (!update_) {
            std::error_code ec;
            fs::rename(staging_, modFolder_, ec);
            if (!ec) {
                removeStaging();
                return PublishReport{};
            }
            // A folder of that name appeared meanwhile (the player made it): the files go in one by one.
            std::error_code statusError;
            if (!fs::is_directory(modFolder_, statusError))
                return Unexpected(
                    ImportRefusal{RefusalKind::notWritten,
                                  printablePath(modFolder_) + " could not be made: " + ec.message(),
                                  {}});
        }
        auto report = publishUpdate();
        removeStaging();
        return report;
    } catch (const std::exception& error) {
        return Unexpected(ImportRefusal{RefusalKind::notWritten, printable(error.what()), {}});
    }
}

Result<PublishReport, ImportRefusal> StagedMod::publishUpdate() {
    // Every folder first: a file in the way of one keeps the old version whole.
    for (const Staged& item : staged_) {
        const fs::path live = modFolder_ / item.relative;
        std::error_code ec;
        fs::create_directories(item.directory ? live : live.parent_path(), ec);
        if (ec)
            return Unexpected(ImportRefusal{
                RefusalKind::notWritten,
                printablePath(item.relative) + ": its folder could not be created: " + ec.message(),
                {}});
        if (!item.directory && fs::is_directory(fs::symlink_status(live, ec)))
            return Unexpected(
                ImportRefusal{RefusalKind::notWritten,
                              printablePath(item.relative) + ": a folder is where the file goes",
                              {}});
    }
    // Every old file is claimed before any is replaced: one held by a program that does not let it go keeps
    // the whole old version, and the claims shut out such a program while the files change.
    PublishReport report;
    std::error_code claimError;
    std::string claimed;
    std::unique_ptr<FileReplacement> replacement;
    for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kReplacePause);
        replacement = std::make_unique<FileReplacement>(staging_);
        claimError.clear();
        for (const Staged& item : staged_) {
            if (item.directory) continue;
            claimError = replacement->add(staging_ / item.relative, modFolder_ / item.relative);
            if (claimError) {
                claimed = printablePath(item.relative);
                break;
            }
        }
        if (!claimError) break;
    }
    if (claimError)
        return Unexpected(ImportRefusal{
            RefusalKind::notReplaced,
            claimed + " is held open by another program (" + claimError.message() + "); nothing was changed",
            {}});
    std::size_t replaced = 0;
    const std::error_code replaceError = replacement->commit(replaced);
    std::size_t changed = 0;
    for (const Staged& item : staged_) changed += item.directory ? 0 : 1;
    const std::size_t failed = changed - replaced;
    if (replaceError)
        return Unexpected(ImportRefusal{RefusalKind::notReplaced,
                                        std::to_string(failed) +
                                            " of its files could not take the old ones' place (" +
                                            replaceError.message() + ")",
                                        {}});
    // Files of the earlier version that this one lacks stay where they are; the player is told how many.
    std::unordered_set<std::string> shipped;
    for (const fs::path& relative : planned_) shipped.insert(countingKey(relative));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(modFolder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError) &&
            !shipped.contains(countingKey(it->path().lexically_relative(modFolder_))))
            ++report.leftFromEarlier;
    }
    return report;
}

bool removeLeftoverStaging(const fs::path& staging) noexcept {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return !fs::exists(staging, ec) && !ec;
}

}  // namespace qk

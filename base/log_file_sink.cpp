/*
 * Switches a log sink between two states under the base class's mutex: lines go to the open file,
 * or into a bounded queue in memory while it is held. hold() starts the queueing, and a successful
 * reopen() writes the queue out and returns to the file.
 */
#include "base/log_file_sink.h"

#include <spdlog/common.h>

#include <filesystem>
#include <system_error>

#include "platform/log_text.h"

namespace qk {

namespace {

// A read-only file is one the player wants left as it is; the system would not stop every writer (an
// administrator, or anyone under Wine as root), so it is checked here.
bool isReadOnly(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

}  // namespace

LogFileSink::LogFileSink(const std::string& path, bool truncate) {
    if (isReadOnly(path)) throw spdlog::spdlog_ex("the file is read-only");
    file_.open(path, truncate);
}

void LogFileSink::hold() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (holding_) return;
    file_.close();
    holding_ = true;
}

bool LogFileSink::holding() {
    std::lock_guard<std::mutex> guard(mutex_);
    return holding_;
}

bool LogFileSink::reopen(const std::string& path, std::string& why) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!holding_) return true;
    if (isReadOnly(path)) {
        why = "the file is read-only";
        return false;
    }
    try {
        file_.open(path, false);
        for (const std::string& line : held_) {
            spdlog::memory_buf_t buffer;
            buffer.append(line.data(), line.data() + line.size());
            file_.write(buffer);
        }
        file_.flush();
    } catch (const spdlog::spdlog_ex& error) {
        // Closing leaves the sink still holding, with the queue intact, since it is cleared only
        // after the flush has succeeded.
        file_.close();
        why = printable(error.what());
        return false;
    }
    held_.clear();
    heldBytes_ = 0;
    holding_ = false;
    return true;
}

// The base class calls this and flush_ with mutex_ already held; locking it again here would
// deadlock.
void LogFileSink::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    if (!holding_) {
        file_.write(formatted);
        return;
    }
    held_.emplace_back(formatted.data(), formatted.size());
    heldBytes_ += formatted.size();
    // The newest line stays even if it alone exceeds the limit of 262144 bytes. With 262100 held,
    // a 100-byte line makes 262200, and dropping an 80-byte front line leaves 262120.
    while (heldBytes_ > kHeldBytes && held_.size() > 1) {
        heldBytes_ -= held_.front().size();
        held_.pop_front();
    }
}

void LogFileSink::flush_() {
    if (!holding_) file_.flush();
}

}  // namespace qk

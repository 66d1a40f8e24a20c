#pragma once
// The log's file sink, which outlives its file: when the player removes the folder the log lives in, the
// lines are kept in memory until the folder is back and the file is opened again, so that they are not
// written into a file nobody can read any more.
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace qk {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// The most bytes of lines kept while holding; older lines give way to newer ones.
    static constexpr std::size_t kHeldBytes = 256 * 1024;

    /// Opens `path`, emptied when `truncate`; throws spdlog::spdlog_ex when it cannot.
    LogFileSink(const std::string& path, bool truncate);

    /// Closes the file; from now on lines are kept in memory until reopen().
    void hold();
    /// Whether lines are being kept in memory.
    [[nodiscard]] bool holding();
    /// Opens `path` to append to and writes the kept lines there, first. False, with `why`, when it cannot:
    /// the lines are still kept. True at once when nothing is held.
    [[nodiscard]] bool reopen(const std::string& path, std::string& why);

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

private:
    spdlog::details::file_helper file_;
    bool holding_ = false;
    std::deque<std::string> held_;
    std::size_t heldBytes_ = 0;
};

}  // namespace qk

#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "tests/support/work_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::WorkDir;
using test::writeFile;

const std::string kPreviousRun = "[10:00:00.000] [info] a line of the previous run\r\n";
// The lines of a log file without their times ("[level] message"), each checked to begin with one and to
// end in CR LF; a line that does not is returned whole, marked.
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        const bool timed = line.size() > 15 && line[0] == '[' && line[3] == ':' && line[6] == ':' &&
                           line[9] == '.' && line.compare(13, 2, "] ") == 0;
        lines.push_back(timed && end != std::string::npos ? line.substr(15) : "MALFORMED " + line);
    }
    return lines;
}

// Mods matter more than the log: whatever stands in the log's way, set-up returns and the run goes on.
TEST(InitLog, StartsWhateverStandsInTheLogsWay) {
    enum class Lands { log, fallback, nowhere };
    struct Case {
        const char* name;
        std::function<void()> setup;
        Lands lands;
        unsigned long share = 0;  // Windows: another program holds the old log with this sharing
    };
    const Case cases[] = {
        {"a fresh start", [] {}, Lands::log},
        {"the previous run's log is replaced", [] { writeFile(kLogPath, kPreviousRun); }, Lands::log},
        {"an earlier run's fallback file goes", [] { writeFile(kFallbackLogPath, kPreviousRun); },
         Lands::log},
        {"a folder in the log's place", [] { fs::create_directories(kLogPath); }, Lands::fallback},
        {"folders in both places",
         [] {
             fs::create_directories(kLogPath);
             fs::create_directories(kFallbackLogPath);
         },
         Lands::nowhere},
#ifdef _WIN32
        {"held by a program that denies writing", [] { writeFile(kLogPath, kPreviousRun); }, Lands::fallback,
         FILE_SHARE_READ},
#endif
        {"read-only",
         [] {
             writeFile(kLogPath, kPreviousRun);
             fs::permissions(kLogPath,
                             fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         },
         Lands::fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        c.setup();
        const std::string before = fs::is_regular_file(kLogPath) ? readFile(kLogPath) : "";
#ifdef _WIN32
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.share != 0)
            held = CreateFileW(fs::absolute(kLogPath).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                               0, nullptr);
#endif
        initLog();
        EXPECT_TRUE(logReady.load());
        spdlog::info("the run goes on");
        closeLog();
#ifdef _WIN32
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
#endif
        std::error_code ec;
        fs::permissions(kLogPath, fs::perms::owner_write, fs::perm_options::add, ec);  // so it can be removed
        switch (c.lands) {
            case Lands::log:
                EXPECT_EQ(messages(readFile(kLogPath)), std::vector<std::string>{"[info] the run goes on"});
                EXPECT_FALSE(fs::exists(kFallbackLogPath));
                break;
            case Lands::fallback: {
                const auto lines = messages(readFile(kFallbackLogPath));
                ASSERT_EQ(lines.size(), 2u) << readFile(kFallbackLogPath);
                const std::string said = "[warning] quendakit/quendakit.log.txt could not be opened (";
                const std::string where = "), this run logs to quendakit/quendakit.log.fallback.txt";
                EXPECT_EQ(lines[0].substr(0, said.size()), said) << lines[0];
                EXPECT_TRUE(lines[0].ends_with(where)) << lines[0];
                EXPECT_EQ(lines[1], "[info] the run goes on");
                // The previous run's log is left as it was, so the fallback file's first line is what
                // explains.
                if (fs::is_regular_file(kLogPath)) {
                    EXPECT_EQ(readFile(kLogPath), before);
                }
                break;
            }
            case Lands::nowhere:
                EXPECT_TRUE(fs::is_directory(kLogPath));
                EXPECT_TRUE(fs::is_directory(kFallbackLogPath));
                break;
        }
    }
}

// A player may delete quendakit/ while the game runs and make it again: what was logged meanwhile is written
// once the log can be opened again, into the log or, when that is blocked, the fallback file that says why.
TEST(InitLog, LinesLoggedWhileTheFolderIsGoneLandOnceItIsBack) {
    struct Case {
        const char* name;
        std::function<void()> makeAgain;
        const char* lands;  // the file the held lines reach, or none
    };
    const Case cases[] = {
        {"the folder made again", [] { fs::create_directories(kModsRoot); }, kLogPath},
        {"a folder in the log's place", [] { fs::create_directories(kLogPath); }, kFallbackLogPath},
        {"folders in both places",
         [] {
             fs::create_directories(kLogPath);
             fs::create_directories(kFallbackLogPath);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        fs::create_directories(kModsRoot);
        initLog();
        spdlog::info("before");
        flushLog(std::chrono::seconds(5));
        holdLogFile();
        fs::remove_all(kModsRoot);
        spdlog::info("while gone");
        flushLog(std::chrono::seconds(5));
        c.makeAgain();
        reopenLogFile();
        spdlog::info("after");
        closeLog();
        if (c.lands == nullptr) {
            EXPECT_FALSE(fs::is_regular_file(kLogPath));
            EXPECT_FALSE(fs::is_regular_file(kFallbackLogPath));
            continue;
        }
        if (c.lands == std::string(kLogPath)) {
            EXPECT_EQ(messages(readFile(kLogPath)),
                      (std::vector<std::string>{"[info] while gone", "[info] after"}));
            continue;
        }
        // The kept lines first, then why they are here.
        const auto lines = messages(readFile(kFallbackLogPath));
        ASSERT_EQ(lines.size(), 3u) << readFile(kFallbackLogPath);
        EXPECT_EQ(lines[0], "[info] while gone");
        EXPECT_TRUE(lines[1].starts_with("[warning] quendakit/quendakit.log.txt could not be opened again ("))
            << lines[1];
        EXPECT_TRUE(lines[1].ends_with("), this run logs on to quendakit/quendakit.log.fallback.txt"))
            << lines[1];
        EXPECT_EQ(lines[2], "[info] after");
    }
}

}  // namespace
}  // namespace qk

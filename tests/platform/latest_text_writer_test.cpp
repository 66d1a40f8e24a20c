#include "platform/latest_text_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qk {
namespace {

using namespace std::chrono_literals;

// Far beyond any write here: reached only when the writer is broken, and then the test fails, not hangs.
constexpr auto kGuard = std::chrono::seconds(30);

// A stand-in for the disk: records every text it is asked to write, answers from a script of outcomes
// (written, failed, thrown), and can hold a write until the test lets it go.
class FakeDisk {
public:
    enum class Outcome { written, failed, thrown };

    // Outcomes of the next writes, in order; written once they run out.
    void script(std::vector<Outcome> outcomes) {
        std::lock_guard<std::mutex> guard(lock_);
        outcomes_ = std::move(outcomes);
    }
    // Writes from now on wait inside the write until release().
    void hold() {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until a write is under way and held.
    bool waitHeldWrite() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kGuard, [&] { return holding_; });
    }
    // Waits until `count` writes have been asked for.
    bool waitCalls(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kGuard, [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

    LatestTextWriter::Write writer() {
        return [this](const std::string& text) { return write(text); };
    }

private:
    bool write(const std::string& text) {
        std::unique_lock<std::mutex> guard(lock_);
        calls_.push_back(text);
        holding_ = held_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !held_; });
        holding_ = false;
        Outcome outcome = Outcome::written;
        if (!outcomes_.empty()) {
            outcome = outcomes_.front();
            outcomes_.erase(outcomes_.begin());
        }
        if (outcome == Outcome::thrown) throw std::runtime_error("the disk threw");
        return outcome == Outcome::written;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    std::vector<std::string> calls_;
    bool held_ = false;
    bool holding_ = false;
};

using Outcome = FakeDisk::Outcome;
using Texts = std::vector<std::string>;

// No retry of its own, unless a test asks: every write below is one the test caused.
RetryPolicy noRetry() {
    return RetryPolicy::none();
}

TEST(LatestTextWriterTest, OnlyTheNewestTextWaitingForItsTurnIsWritten) {
    FakeDisk disk;
    LatestTextWriter writer(disk.writer(), noRetry());
    disk.hold();
    writer.hand("first");
    ASSERT_TRUE(disk.waitHeldWrite());
    for (const char* text : {"second", "third", "fourth"}) writer.hand(text);
    disk.release();
    EXPECT_TRUE(writer.waitWritten(kGuard));
    EXPECT_EQ(disk.calls(), (Texts{"first", "fourth"}));
}

// The hand-over is what the game's render thread does: a write stuck on the disk must not hold it.
TEST(LatestTextWriterTest, HandingOverNeverWaitsForAWriteUnderWay) {
    FakeDisk disk;
    LatestTextWriter writer(disk.writer(), noRetry());
    disk.hold();
    writer.hand("stuck");
    ASSERT_TRUE(disk.waitHeldWrite());
    auto handed = std::async(std::launch::async, [&] {
        writer.hand("next");
        writer.hand("newest");
    });
    const bool returned = handed.wait_for(kGuard) == std::future_status::ready;
    // The bounded waits give up while the write is stuck, saying it is not written.
    EXPECT_FALSE(writer.writeNow(1ms));
    EXPECT_FALSE(writer.waitWritten(1ms));
    disk.release();
    EXPECT_TRUE(returned) << "hand() waited for the disk";
    EXPECT_TRUE(writer.waitWritten(kGuard));
    EXPECT_EQ(disk.calls(), (Texts{"stuck", "newest"}));
}

// A failed write stays the one to write until it succeeds or a newer text replaces it.
TEST(LatestTextWriterTest, FailedWriteIsTriedAgain) {
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        RetryPolicy retry;
        void (*retryBy)(LatestTextWriter&);
        Texts expected;
    };
    const Case cases[] = {
        {"by the writer itself, after a back-off",
         {Outcome::failed, Outcome::failed},
         {1ms, 4ms, 5},
         [](LatestTextWriter&) {},
         {"text", "text", "text"}},
        {"by the writer, after a write that threw",
         {Outcome::thrown},
         {1ms, 1ms, 1},
         [](LatestTextWriter&) {},
         {"text", "text"}},
        {"at once when asked, its back-off cut short",
         {Outcome::failed},
         {std::chrono::hours(1), std::chrono::hours(1), 3},
         [](LatestTextWriter& writer) { EXPECT_TRUE(writer.writeNow(kGuard)); },
         {"text", "text"}},
        {"without a retry of its own, by a newer text",
         {Outcome::failed},
         RetryPolicy::none(),
         [](LatestTextWriter& writer) { writer.hand("newer"); },
         {"text", "newer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        disk.script(c.outcomes);
        LatestTextWriter writer(disk.writer(), c.retry);
        writer.hand("text");
        ASSERT_TRUE(disk.waitCalls(1));
        c.retryBy(writer);
        EXPECT_TRUE(writer.waitWritten(kGuard));
        EXPECT_EQ(disk.calls(), c.expected);
    }
}

TEST(LatestTextWriterTest, RetriesOfItsOwnEndAfterThePolicysAttempts) {
    FakeDisk disk;
    disk.script(std::vector<Outcome>(8, Outcome::failed));
    LatestTextWriter writer(disk.writer(), {1ms, 2ms, 3});
    writer.hand("text");
    EXPECT_FALSE(writer.waitWritten(kGuard));
    EXPECT_EQ(disk.calls().size(), 4u) << "the first write and three retries";
    // A newer text starts over with a write and a full set of retries.
    writer.hand("newer");
    EXPECT_FALSE(writer.waitWritten(kGuard));
    EXPECT_EQ(disk.calls().size(), 8u);
    EXPECT_TRUE(writer.writeNow(kGuard)) << "the script has run out: written";
    EXPECT_EQ(disk.calls().back(), "newer");
}

// The teardown lets the writer finish: a text waiting behind a write under way is written before it ends.
TEST(LatestTextWriterTest, StopWritesTheTextWaitingItsTurn) {
    FakeDisk disk;
    LatestTextWriter writer(disk.writer(), noRetry());
    disk.hold();
    writer.hand("first");
    ASSERT_TRUE(disk.waitHeldWrite());
    writer.hand("second");
    std::thread stopping([&] { writer.stop(); });
    disk.release();
    stopping.join();
    EXPECT_EQ(disk.calls(), (Texts{"first", "second"}));
    writer.hand("after the stop");
    writer.writeNow(kGuard);
    EXPECT_EQ(disk.calls(), (Texts{"first", "second"})) << "nothing is written once stopped";
}

// A failed text gets one more try at the stop, however far away its retry was; then the thread ends.
TEST(LatestTextWriterTest, StopTriesAFailedTextOnceMore) {
    struct Case {
        const char* name;
        std::vector<Outcome> outcomes;
        bool written;
    };
    const Case cases[] = {
        {"written by that try", {Outcome::failed}, true},
        {"failing again: given up", {Outcome::failed, Outcome::failed}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisk disk;
        disk.script(c.outcomes);
        LatestTextWriter writer(disk.writer(), {std::chrono::hours(1), std::chrono::hours(1), 3});
        writer.hand("text");
        ASSERT_TRUE(disk.waitCalls(1));
        writer.stop();
        EXPECT_EQ(disk.calls(), (Texts{"text", "text"}));
        EXPECT_EQ(writer.writeNow(kGuard), c.written);
    }
}

}  // namespace
}  // namespace qk

// The freeze loop against a table of pretend threads: threads that start others while the freezer is
// still stopping them, threads that end or refuse, more threads than the first room holds.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <thread>
#endif

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "hookkit/thread_freezer.h"
#include "tests/support/allocation_counter.h"

namespace qk::hookkit {
namespace {

struct PretendThread {
    bool alive = false;
    int suspends = 0;
    int openHandles = 0;
    bool refusesSuspend = false;
    int refusalsBeforeStop = 0;     // a thread that has been created but not yet started
    bool endsAfterListing = false;  // ends between being listed and being opened
    int startsWhileRunning = 0;     // threads it starts, one after each listing that finds it running
    std::uintptr_t ip = 0;
};

/// The process the freezer sees. Thread n has id n + 1; a handle is the thread's id.
struct World {
    static constexpr std::size_t kMaxThreads = 300;
    std::array<PretendThread, kMaxThreads> threads{};
    std::size_t count = 0;
    int listings = 0;
    int yields = 0;
    int suspended = 0;  // threads standing right now
    std::size_t allocationsAtFirstStop = 0;
    std::size_t allocationsWhileStopped = 0;

    PretendThread& add() {
        PretendThread& t = threads[count++];
        t.alive = true;
        return t;
    }
};
World* gWorld = nullptr;

struct PretendThreads {
    using Id = std::uint32_t;
    using Handle = void*;

    static PretendThread* find(Handle h) { return &gWorld->threads[reinterpret_cast<std::uintptr_t>(h) - 1]; }
    static void noteHeap() {
        if (gWorld->suspended > 0) {
            gWorld->allocationsWhileStopped =
                test::allocationsOnThisThread() - gWorld->allocationsAtFirstStop;
        }
    }

    static std::size_t others(std::span<Id> ids) noexcept {
        noteHeap();
        World& w = *gWorld;
        ++w.listings;
        std::size_t n = 0;
        for (std::size_t i = 0; i < w.count; ++i) {
            if (!w.threads[i].alive) continue;
            if (n < ids.size()) ids[n] = static_cast<Id>(i + 1);
            ++n;
        }
        // Time passes after the listing: listed threads end, running threads start new ones.
        const std::size_t before = w.count;
        for (std::size_t i = 0; i < before; ++i) {
            PretendThread& t = w.threads[i];
            if (t.endsAfterListing) t.alive = false;
            if (t.alive && t.suspends == 0 && t.startsWhileRunning > 0 && w.count < World::kMaxThreads) {
                --t.startsWhileRunning;
                PretendThread& child = w.add();
                // The child goes on starting threads as long as its parent would have.
                child.startsWhileRunning = t.startsWhileRunning;
            }
        }
        return n;
    }
    static Handle open(Id id) noexcept {
        PretendThread& t = gWorld->threads[id - 1];
        if (!t.alive) return nullptr;
        ++t.openHandles;
        return reinterpret_cast<Handle>(std::uintptr_t{id});
    }
    static void close(Handle h) noexcept { --find(h)->openHandles; }
    static bool suspend(Handle h) noexcept {
        PretendThread& t = *find(h);
        if (t.refusesSuspend) return false;
        if (t.refusalsBeforeStop > 0) {
            --t.refusalsBeforeStop;
            return false;
        }
        if (gWorld->suspended++ == 0) gWorld->allocationsAtFirstStop = test::allocationsOnThisThread();
        ++t.suspends;
        return true;
    }
    static void waitUntilStopped(Handle) noexcept { noteHeap(); }
    static void yield() noexcept { ++gWorld->yields; }
    static void resume(Handle h) noexcept {
        noteHeap();
        --find(h)->suspends;
        --gWorld->suspended;
    }
    static bool instructionPointer(Handle h, std::uintptr_t& ip) noexcept {
        ip = find(h)->ip;
        return true;
    }
    static void setInstructionPointer(Handle h, std::uintptr_t ip) noexcept { find(h)->ip = ip; }
};

struct FreezeCase {
    const char* name;
    std::size_t threads;
    void (*shape)(World&);  // marks some of the threads
    int minListings;
};

const FreezeCase kCases[] = {
    {"no other thread", 0, [](World&) {}, 1},
    {"threads that stay as they are", 5, [](World&) {}, 2},
    {"a running thread starts one while the others are being stopped", 4,
     [](World& w) { w.threads[3].startsWhileRunning = 1; }, 3},
    {"each new thread starts another before it is stopped", 2,
     [](World& w) { w.threads[1].startsWhileRunning = 4; }, 6},
    {"a thread ends between the listing and its stop", 3,
     [](World& w) { w.threads[1].endsAfterListing = true; }, 2},
    {"a thread that cannot be stopped", 3, [](World& w) { w.threads[0].refusesSuspend = true; }, 2},
    {"a thread that cannot be stopped until it has started", 3,
     [](World& w) { w.threads[2].refusalsBeforeStop = 3; }, 4},
    {"more threads than the first room holds", 150, [](World&) {}, 2},
    {"threads outgrow the room while they are being stopped", 60,
     [](World& w) {
         for (std::size_t i = 0; i < 10; ++i) w.threads[i].startsWhileRunning = 3;
     },
     2},
};

TEST(ThreadFreezerTest, StopsEveryThreadIncludingThoseStartedDuringTheFreeze) {
    for (const FreezeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        World world;
        gWorld = &world;
        for (std::size_t i = 0; i < c.threads; ++i) world.add().ip = 0x1000 + i;
        c.shape(world);
        // Checked after the freeze: a failing check would use the heap while the threads stand.
        std::array<int, World::kMaxThreads> suspendsDuringFreeze{};
        std::size_t frozenCount = 0;
        {
            BasicThreadFreezer<PretendThreads> freezer;
            for (std::size_t i = 0; i < world.count; ++i) suspendsDuringFreeze[i] = world.threads[i].suspends;
            frozenCount = freezer.count();
            // Every stopped thread is offered; the odd ones are moved.
            freezer.moveInstructionPointers([](std::uintptr_t ip, std::uintptr_t& moved) {
                if (ip % 2 == 0) return false;
                moved = ip + 0x100;
                return true;
            });
        }
        std::size_t standing = 0;
        for (std::size_t i = 0; i < world.count; ++i) {
            const PretendThread& t = world.threads[i];
            if (!t.alive) continue;
            EXPECT_EQ(suspendsDuringFreeze[i], t.refusesSuspend ? 0 : 1) << "thread " << i + 1;
            standing += static_cast<std::size_t>(suspendsDuringFreeze[i]);
        }
        EXPECT_EQ(frozenCount, standing);
        EXPECT_GE(world.listings, c.minListings);
        EXPECT_EQ(world.allocationsWhileStopped, 0u) << "the heap was used while threads stood";
        for (std::size_t i = 0; i < world.count; ++i) {
            const PretendThread& t = world.threads[i];
            EXPECT_EQ(t.suspends, 0) << "thread " << i + 1 << " left stopped";
            EXPECT_EQ(t.openHandles, 0) << "thread " << i + 1 << " left open";
            if (i < c.threads && t.alive && !t.refusesSuspend) {
                EXPECT_EQ(t.ip, 0x1000 + i + (i % 2 == 1 ? 0x100 : 0)) << "thread " << i + 1;
            }
        }
        gWorld = nullptr;
    }
}

#ifdef _WIN32

// Real threads: one keeps starting threads that count while they run, so that some start while a freeze
// begins. While a freeze holds, the count must stand still: a thread started between the listing and its
// starter's stop would count on. (The threads never end during the test: Wine never reports the position
// of a thread stopped on its way out, and reading it would wait for good.)
TEST(ThreadFreezerTest, StopsThreadsStartedWhileTheFreezeBegins) {
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<bool> allStarted{false};
        std::atomic<long> ticks{0};
        std::atomic<int> alive{0};
    } shared;
    const auto counter = [](void* p) -> DWORD {
        auto& s = *static_cast<Shared*>(p);
        while (!s.stop.load()) {
            s.ticks.fetch_add(1);
            Sleep(2);
        }
        s.alive.fetch_sub(1);
        return 0;
    };
    std::thread starter([&] {
        for (int i = 0; i < 40 && !shared.stop.load(); ++i) {
            shared.alive.fetch_add(1);
            if (HANDLE h = CreateThread(nullptr, 0, counter, &shared, 0, nullptr)) {
                CloseHandle(h);
            } else {
                shared.alive.fetch_sub(1);
            }
            Sleep(i % 4);
        }
        shared.allStarted = true;
    });

    int rounds = 0;
    int moved = 0;  // counted after the freeze: a failing check must not touch the heap under it
    for (; rounds < 400 && !shared.allStarted.load(); ++rounds) {
        {
            ThreadFreezer freezer;
            const long before = shared.ticks.load();
            Sleep(10);
            if (shared.ticks.load() != before) ++moved;
        }
        Sleep(rounds % 2);
    }
    starter.join();
    shared.stop = true;
    while (shared.alive.load() > 0) Sleep(1);
    EXPECT_EQ(moved, 0) << "rounds, of " << rounds << ", in which a thread ran during the freeze";
}

#endif  // _WIN32

}  // namespace
}  // namespace qk::hookkit

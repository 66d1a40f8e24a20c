#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "hookkit/os.h"
#include "platform/unique_handle.h"

namespace qk::hookkit {

/// An opened thread of `Threads`, closed by it.
template <class Threads>
struct ThreadHandleTraits {
    using Handle = typename Threads::Handle;
    static Handle none() noexcept { return Handle{}; }
    static bool valid(Handle h) noexcept { return h != Handle{}; }
    static void close(Handle h) noexcept { Threads::close(h); }
};

/// Suspends every other thread of the process for as long as it lives, so that code can be rewritten
/// under their feet. Everything it needs is allocated, and everything temporary freed, before the first
/// thread stops: a suspended thread may hold the heap lock, and any heap call then would wait forever.
///
/// A thread that was still running while the others were listed may start a new one, so the listing is
/// repeated until a pass finds no thread it has not stopped: only then can nothing run that was not seen.
/// Should the threads outgrow the room set aside, every thread is let go, the room doubled, and the
/// freeze begun anew.
///
/// `Threads` is the system's thread calls (os::SystemThreads); tests give it a table of their own.
template <class Threads>
class BasicThreadFreezer {
public:
    BasicThreadFreezer() {
        for (std::size_t room = kFirstRoom;; room *= 2) {
            ids_.assign(room, {});
            frozen_.reserve(room);
            if (freezeAll()) return;
            thawAll();
        }
    }
    BasicThreadFreezer(const BasicThreadFreezer&) = delete;
    BasicThreadFreezer& operator=(const BasicThreadFreezer&) = delete;
    ~BasicThreadFreezer() { thawAll(); }

    /// How many threads stand still.
    [[nodiscard]] std::size_t count() const { return frozen_.size(); }

    /// Offers each frozen thread's instruction pointer to `relocate(std::uintptr_t ip, std::uintptr_t&
    /// newIp)`; when it returns true the thread resumes at `newIp`. Allocates nothing.
    template <class Relocate>
    void moveInstructionPointers(Relocate&& relocate) {
        for (const Frozen& f : frozen_) {
            std::uintptr_t ip = 0;
            if (!Threads::instructionPointer(f.thread.get(), ip)) continue;
            std::uintptr_t moved = 0;
            if (relocate(ip, moved)) Threads::setInstructionPointer(f.thread.get(), moved);
        }
    }

private:
    using Id = typename Threads::Id;
    struct Frozen {
        Id id;
        UniqueHandle<ThreadHandleTraits<Threads>> thread;
    };
    static constexpr std::size_t kFirstRoom = 64;
    /// Passes that may end with a thread refusing to stop before it is given up: Wine refuses to suspend a
    /// thread that has been created but not yet started, which it is about to be.
    static constexpr int kRefusalPasses = 50;

    /// Stops threads pass after pass until one finds nothing new; false when they no longer fit the room.
    /// From the first stop on, nothing here touches the heap: `frozen_` only grows within its reserve.
    bool freezeAll() {
        for (int refusalPasses = 0;;) {
            const std::size_t listed = Threads::others(std::span<Id>(ids_));
            if (listed > ids_.size()) return false;
            const std::size_t before = frozen_.size();
            bool refused = false;
            for (std::size_t i = 0; i < listed; ++i) {
                if (isFrozen(ids_[i], before)) continue;
                if (frozen_.size() == frozen_.capacity()) return false;
                UniqueHandle<ThreadHandleTraits<Threads>> thread(Threads::open(ids_[i]));
                if (!thread) continue;  // it ended since the listing
                if (!Threads::suspend(thread.get())) {
                    refused = true;
                    continue;
                }
                frozen_.push_back({ids_[i], std::move(thread)});
            }
            if (frozen_.size() == before) {
                if (!refused || ++refusalPasses >= kRefusalPasses) return true;
                Threads::yield();
                continue;
            }
            // Only then list again: a thread whose stop was asked for may still be starting another.
            for (std::size_t i = before; i < frozen_.size(); ++i) {
                Threads::waitUntilStopped(frozen_[i].thread.get());
            }
        }
    }

    /// A frozen thread keeps its id: it cannot end, and its open handle keeps the id from being reused.
    bool isFrozen(Id id, std::size_t within) const {
        for (std::size_t i = 0; i < within; ++i) {
            if (frozen_[i].id == id) return true;
        }
        return false;
    }

    void thawAll() {
        for (const Frozen& f : frozen_) Threads::resume(f.thread.get());
        frozen_.clear();  // closes the handles and keeps the storage: no heap call
    }

    std::vector<Id> ids_;
    std::vector<Frozen> frozen_;
};

using ThreadFreezer = BasicThreadFreezer<os::SystemThreads>;

}  // namespace qk::hookkit

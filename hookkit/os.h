#pragma once
// The hook kit's one door to the operating system: code memory, page protection, the instruction cache
// and the other threads of the process. Everything above it (decoding, planning, trampolines, switching
// and the freeze loop) is the same on Windows and in the native test builds. os_windows.cpp is the real
// thing; os_posix.cpp serves the native builds and freezes no thread (see SystemThreads).
#include <cstddef>
#include <cstdint>
#include <span>

namespace qk::hookkit::os {

/// Where and in which steps memory can be placed.
struct AddressSpace {
    std::size_t granularity = 0;  ///< size and alignment of one allocation
    std::uintptr_t lowest = 0;
    std::uintptr_t highest = 0;
};
[[nodiscard]] AddressSpace addressSpace() noexcept;

/// Readable, writable and executable memory of `size` bytes (a multiple of the granularity) whose start
/// lies in [lowest, highest], the free place nearest `origin` first; null when there is none.
[[nodiscard]] void* allocateNear(std::uintptr_t lowest, std::uintptr_t highest, std::uintptr_t origin,
                                 std::size_t size) noexcept;
/// Gives back memory from allocateNear.
void release(void* base, std::size_t size) noexcept;

/// A page protection in the system's own terms (PAGE_* on Windows, PROT_* elsewhere).
using Protection = std::uint32_t;

/// Makes [address, address + size) writable and executable; `applied` receives the protection set and
/// `previous` the one before. False when the system refuses.
[[nodiscard]] bool makeWritable(void* address, std::size_t size, Protection& applied,
                                Protection& previous) noexcept;
/// Puts `previous` back, unless someone changed the protection since `applied` was set: theirs wins.
void restoreProtection(void* address, std::size_t size, Protection applied, Protection previous) noexcept;

/// Whether `address` lies in committed memory that may be executed.
[[nodiscard]] bool isExecutable(const void* address) noexcept;
/// How many bytes from `address` on can be read without leaving its memory region.
[[nodiscard]] std::size_t readableBytesAt(const void* address) noexcept;
/// Makes the processor see code just written.
void flushInstructionCache(const void* address, std::size_t size) noexcept;

/// The threads of this process, as the freezer sees them. None of these calls touches the heap: they run
/// while other threads are stopped, and a stopped thread may hold the heap's lock.
struct SystemThreads {
    using Id = std::uint32_t;
    /// An opened thread; null for none.
    using Handle = void*;

    /// Writes the ids of every thread but the caller's into `ids` and returns how many there are, which
    /// may be more than fit.
    [[nodiscard]] static std::size_t others(std::span<Id> ids) noexcept;
    /// Null when the thread has ended since it was listed.
    [[nodiscard]] static Handle open(Id id) noexcept;
    static void close(Handle thread) noexcept;
    /// Asks the thread to stop; false when it cannot be stopped.
    [[nodiscard]] static bool suspend(Handle thread) noexcept;
    /// Returns once a thread asked to stop really stands.
    static void waitUntilStopped(Handle thread) noexcept;
    static void resume(Handle thread) noexcept;
    /// Gives the rest of the caller's time slice to other threads.
    static void yield() noexcept;
    [[nodiscard]] static bool instructionPointer(Handle thread, std::uintptr_t& ip) noexcept;
    static void setInstructionPointer(Handle thread, std::uintptr_t ip) noexcept;
};

}  // namespace qk::hookkit::os

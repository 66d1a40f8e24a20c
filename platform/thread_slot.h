#pragma once
// The process's one pointer per thread for the hot path: the file lookups the game makes on any of its
// threads. On Windows it is a TLS slot read straight from the thread's own block: mingw-w64 emulates
// thread_local with a call and a table search on every access, and runs its destructors after the runtime
// has freed the thread's storage. A fiber-local slot with a callback says when a thread ends.
#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <intrin.h>
#endif

namespace qk::thread_slot {

/// Called with a thread's value when a thread that set one ends.
using AtThreadEnd = void (*)(void* value);

/// Takes the slot; only the first call counts. `atThreadEnd` must stay valid for the process's life.
void prepare(AtThreadEnd atThreadEnd) noexcept;
/// Sets this thread's value; false when the system gave no slot. Leaves the last-error value alone.
bool set(void* value) noexcept;

#ifdef _WIN32
namespace detail {
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;  // TLS_OUT_OF_INDEXES
inline std::atomic<std::uint32_t> tlsIndex{kNoIndex};
void* getAbove64(std::uint32_t index) noexcept;
}  // namespace detail

/// This thread's value; null before set(). Leaves the game's last-error value alone, which TlsGetValue
/// would reset.
inline void* get() noexcept {
    const std::uint32_t index = detail::tlsIndex.load(std::memory_order_relaxed);
    // The first 64 slots sit in the thread environment block (TlsSlots at gs:0x1480).
    if (index < 64) return reinterpret_cast<void*>(__readgsqword(0x1480 + index * 8));
    if (index == detail::kNoIndex) return nullptr;
    return detail::getAbove64(index);
}
#else
/// This thread's value; null before set().
void* get() noexcept;
#endif

}  // namespace qk::thread_slot

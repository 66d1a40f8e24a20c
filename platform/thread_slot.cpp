/*
 * Keeps one pointer per thread and passes it to a callback when the thread ends. On Windows set()
 * stores the value twice, in the TLS slot that get() reads and in a fiber-local slot whose
 * callback reports the end; elsewhere one thread_local object serves both purposes. On Windows
 * set() fails until prepare() has run.
 */
#include "platform/thread_slot.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk::thread_slot {

#ifdef _WIN32

namespace {
DWORD gFlsIndex = FLS_OUT_OF_INDEXES;
AtThreadEnd gAtThreadEnd = nullptr;

void WINAPI threadEnded(void* value) {
    if (value && gAtThreadEnd) gAtThreadEnd(value);
}
}  // namespace

void prepare(AtThreadEnd atThreadEnd) noexcept {
    static const bool prepared = [&] {
        gAtThreadEnd = atThreadEnd;
        gFlsIndex = FlsAlloc(&threadEnded);
        // Stored last, with release, so a set() that sees the index also sees the callback and
        // gFlsIndex. A failed TlsAlloc() returns the value of kNoIndex, and set() then returns
        // false.
        detail::tlsIndex.store(TlsAlloc(), std::memory_order_release);
        return true;
    }();
    (void)prepared;
}

void* detail::getAbove64(std::uint32_t index) noexcept {
    const DWORD lastError = GetLastError();
    void* value = TlsGetValue(index);
    SetLastError(lastError);
    return value;
}

bool set(void* value) noexcept {
    const DWORD index = detail::tlsIndex.load(std::memory_order_acquire);
    if (index == detail::kNoIndex) return false;
    const DWORD lastError = GetLastError();
    TlsSetValue(index, value);
    if (gFlsIndex != FLS_OUT_OF_INDEXES) FlsSetValue(gFlsIndex, value);
    SetLastError(lastError);
    return true;
}

#else

namespace {
std::atomic<AtThreadEnd> gAtThreadEnd{nullptr};

struct Slot {
    void* value = nullptr;
    ~Slot() {
        if (value) {
            if (AtThreadEnd end = gAtThreadEnd.load(std::memory_order_acquire)) end(value);
        }
    }
};
thread_local Slot tSlot;
}  // namespace

void prepare(AtThreadEnd atThreadEnd) noexcept {
    AtThreadEnd none = nullptr;
    // Succeeds only while no callback is stored, so a later call cannot replace the first one.
    gAtThreadEnd.compare_exchange_strong(none, atThreadEnd, std::memory_order_acq_rel);
}

void* get() noexcept {
    return tSlot.value;
}

bool set(void* value) noexcept {
    tSlot.value = value;
    return true;
}

#endif

}  // namespace qk::thread_slot

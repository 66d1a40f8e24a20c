#include "mods/published_index.h"

#include <new>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

namespace {

// One per thread that ever looked something up. Slots are never freed, only handed to a later thread once
// their thread has ended, so the writer can scan the list without any lock.
struct alignas(64) HazardSlot {
    std::atomic<const FileIndex*> pinned{nullptr};
    std::atomic<bool> taken{true};
    HazardSlot* next = nullptr;
    // What the slot's thread has pinned. A lookup made while another of the same thread is still alive
    // shares the first one's pin (and so answers from the same index). Touched by that thread only.
    const FileIndex* pinIndex = nullptr;
    const PublishedIndex* pinOwner = nullptr;
    unsigned depth = 0;
    std::string scratch;  // keys too long for the stack buffer; kept for the slot's next thread
};

std::atomic<HazardSlot*> gHazardSlots{nullptr};

HazardSlot* takeSlot() noexcept {
    for (HazardSlot* s = gHazardSlots.load(std::memory_order_acquire); s; s = s->next) {
        bool expected = false;
        if (!s->taken.load(std::memory_order_relaxed) &&
            s->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return s;
    }
    auto* slot = new (std::nothrow) HazardSlot();
    if (!slot) return nullptr;
    HazardSlot* head = gHazardSlots.load(std::memory_order_relaxed);
    do {
        slot->next = head;
    } while (!gHazardSlots.compare_exchange_weak(head, slot, std::memory_order_release,
                                                 std::memory_order_relaxed));
    return slot;
}

void releaseSlot(HazardSlot* slot) noexcept {
    slot->depth = 0;
    slot->pinned.store(nullptr, std::memory_order_release);
    slot->taken.store(false, std::memory_order_release);
}

#ifdef _WIN32
// The thread's slot lives in a Windows TLS slot, read straight from the thread's own block: mingw-w64
// emulates thread_local with a call and a table search on every access, too slow for a lookup the game makes
// per file, and its thread_local destructors run after the runtime has freed the thread's storage. The slot
// goes back from a fiber-local-storage callback, which Windows runs when the thread ends.
constexpr DWORD kNoIndex = TLS_OUT_OF_INDEXES;
std::atomic<DWORD> gTlsIndex{kNoIndex};
DWORD gFlsIndex = FLS_OUT_OF_INDEXES;

void WINAPI releaseSlotAtThreadEnd(void* slot) {
    if (slot) releaseSlot(static_cast<HazardSlot*>(slot));
}

void prepareThreadSlots() noexcept {
    static const bool prepared = [] {
        gFlsIndex = FlsAlloc(&releaseSlotAtThreadEnd);
        gTlsIndex.store(TlsAlloc(), std::memory_order_release);
        return true;
    }();
    (void)prepared;
}

HazardSlot* currentSlot() noexcept {
    const DWORD index = gTlsIndex.load(std::memory_order_relaxed);
    // The first 64 slots sit in the thread environment block (TlsSlots at gs:0x1480); reading them there
    // also leaves the game's last-error value alone, which TlsGetValue would reset.
    if (index < 64) return reinterpret_cast<HazardSlot*>(__readgsqword(0x1480 + index * 8));
    if (index == kNoIndex) return nullptr;
    const DWORD lastError = GetLastError();
    auto* slot = static_cast<HazardSlot*>(TlsGetValue(index));
    SetLastError(lastError);
    return slot;
}

HazardSlot* takeCurrentSlot() noexcept {
    const DWORD index = gTlsIndex.load(std::memory_order_acquire);
    if (index == kNoIndex) return nullptr;
    HazardSlot* slot = takeSlot();
    if (!slot) return nullptr;
    const DWORD lastError = GetLastError();
    TlsSetValue(index, slot);
    if (gFlsIndex != FLS_OUT_OF_INDEXES) FlsSetValue(gFlsIndex, slot);
    SetLastError(lastError);
    return slot;
}
#else
struct ThreadSlot {
    HazardSlot* slot = nullptr;
    ~ThreadSlot() {
        if (slot) releaseSlot(slot);
    }
};
thread_local ThreadSlot tSlot;

void prepareThreadSlots() noexcept {}

HazardSlot* currentSlot() noexcept {
    return tSlot.slot;
}

HazardSlot* takeCurrentSlot() noexcept {
    return tSlot.slot = takeSlot();
}
#endif

void unpin(HazardSlot* slot) noexcept {
    if (--slot->depth == 0) slot->pinned.store(nullptr, std::memory_order_release);
}

constexpr std::size_t kStackKey = 512;

}  // namespace

IndexLookup::~IndexLookup() {
    if (pinned_) unpin(currentSlot());
}

PublishedIndex::PublishedIndex() : current_(new FileIndex()) {
    prepareThreadSlots();
}

PublishedIndex::~PublishedIndex() {
    delete current_.load();
    for (const FileIndex* old : retired_) delete old;
}

IndexLookup PublishedIndex::lookup(std::string_view key) const noexcept {
    HazardSlot* slot = currentSlot();
    if (!slot && !(slot = takeCurrentSlot())) return {};
    const FileIndex* index;
    if (slot->depth > 0) {
        // Nested lookups on one thread share the pin; one on another manager cannot (tests only).
        if (slot->pinOwner != this) return {};
        index = slot->pinIndex;
    } else {
        index = current_.load(std::memory_order_acquire);
        for (;;) {
            // The seq_cst store and load pair with the writer's exchange and scan: either the writer sees
            // this pin, or this thread sees the newer index and pins that one instead.
            slot->pinned.store(index, std::memory_order_seq_cst);
            const FileIndex* again = current_.load(std::memory_order_seq_cst);
            if (again == index) break;
            index = again;
        }
        slot->pinIndex = index;
        slot->pinOwner = this;
    }
    ++slot->depth;

    char stackKey[kStackKey];
    char* normalized = stackKey;
    if (key.size() > kStackKey) {
        try {
            if (slot->scratch.size() < key.size()) slot->scratch.resize(key.size());
        } catch (...) {
            unpin(slot);
            return {};
        }
        normalized = slot->scratch.data();
    }
    normalizeKeyInto(key, normalized);
    const std::string_view view(normalized, key.size());
    const IndexRecord* record = index->find(view, hashKey(view));
    if (!record) {
        unpin(slot);
        return {};
    }
    return IndexLookup(true, record);
}

void PublishedIndex::publish(std::unique_ptr<FileIndex> index) noexcept {
    if (!index) return;
    try {
        retired_.reserve(retired_.size() + 1);
    } catch (...) {
        return;  // keeping the old index beats leaking or freeing one a reader may hold
    }
    const FileIndex* old = current_.exchange(index.release(), std::memory_order_seq_cst);
    retired_.push_back(old);
    reclaim();
}

void PublishedIndex::reclaim() noexcept {
    std::size_t kept = 0;
    for (const FileIndex* old : retired_) {
        bool held = false;
        for (HazardSlot* s = gHazardSlots.load(std::memory_order_acquire); s && !held; s = s->next)
            held = s->pinned.load(std::memory_order_seq_cst) == old;
        if (held)
            retired_[kept++] = old;
        else
            delete old;
    }
    retired_.resize(kept);
}

}  // namespace qk

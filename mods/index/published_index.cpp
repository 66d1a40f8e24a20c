#include "mods/index/published_index.h"

#include <new>
#include <string>

#include "platform/thread_slot.h"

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

void releaseSlotAtThreadEnd(void* slot) {
    releaseSlot(static_cast<HazardSlot*>(slot));
}

void prepareThreadSlots() noexcept {
    thread_slot::prepare(&releaseSlotAtThreadEnd);
}

HazardSlot* currentSlot() noexcept {
    return static_cast<HazardSlot*>(thread_slot::get());
}

HazardSlot* takeCurrentSlot() noexcept {
    HazardSlot* slot = takeSlot();
    if (!slot) return nullptr;
    if (!thread_slot::set(slot)) {
        releaseSlot(slot);
        return nullptr;
    }
    return slot;
}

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

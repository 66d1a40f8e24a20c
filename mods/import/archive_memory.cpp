#include "mods/import/archive_memory.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace qk {

namespace {

// Counters only: no other memory is published through them, so relaxed order is enough.
constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<std::uint64_t> gLimit{kArchiveMemoryLimit};
std::atomic<std::uint64_t> gHeld{0};
std::atomic<std::uint64_t> gPeak{0};
std::atomic<std::uint64_t> gRefused{0};

std::uint64_t blockSize(void* block) noexcept {
#ifdef _WIN32
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

void raiseTo(std::atomic<std::uint64_t>& value, std::uint64_t candidate) noexcept {
    std::uint64_t seen = value.load(kRelaxed);
    while (seen < candidate && !value.compare_exchange_weak(seen, candidate, kRelaxed)) {
    }
}

// Puts `bytes` on the count before they are allocated, so that the decoder thread and the caller's thread
// cannot both pass the bound with one margin. False, with `request` noted as refused, when the count would go
// past the limit.
bool reserve(std::uint64_t bytes, std::uint64_t request) noexcept {
    const std::uint64_t limit = gLimit.load(kRelaxed);
    std::uint64_t held = gHeld.load(kRelaxed);
    do {
        if (held > limit || bytes > limit - held) {
            raiseTo(gRefused, request);
            errno = ENOMEM;
            return false;
        }
    } while (!gHeld.compare_exchange_weak(held, held + bytes, kRelaxed));
    raiseTo(gPeak, held + bytes);
    return true;
}

// Takes `bytes` off the count, down to zero at most: a block the count never took (the C library's own,
// passed on for the libraries to free) must not wrap it round and refuse everything after.
void release(std::uint64_t bytes) noexcept {
    std::uint64_t held = gHeld.load(kRelaxed);
    while (!gHeld.compare_exchange_weak(held, held > bytes ? held - bytes : 0, kRelaxed)) {
    }
}

// The allocator rounds a request up: the count holds the size of the block it gave, not the size asked for.
void settle(std::uint64_t reserved, std::uint64_t actual) noexcept {
    if (actual > reserved)
        raiseTo(gPeak, gHeld.fetch_add(actual - reserved, kRelaxed) + (actual - reserved));
    else
        release(reserved - actual);
}

}  // namespace

ArchiveMemoryScope::ArchiveMemoryScope() noexcept {
    gRefused.store(0, kRelaxed);
    gPeak.store(gHeld.load(kRelaxed), kRelaxed);
}

ArchiveMemoryScope::~ArchiveMemoryScope() = default;

std::uint64_t ArchiveMemoryScope::refusedRequest() const noexcept {
    return gRefused.load(kRelaxed);
}

std::uint64_t ArchiveMemoryScope::peak() const noexcept {
    return gPeak.load(kRelaxed);
}

std::uint64_t setArchiveMemoryLimit(std::uint64_t bytes) noexcept {
    return gLimit.exchange(bytes, kRelaxed);
}

}  // namespace qk

using qk::blockSize;
using qk::release;
using qk::reserve;
using qk::settle;

extern "C" {

void* qk_archive_malloc(std::size_t size) noexcept {
    if (!reserve(size, size)) return nullptr;
    void* block = std::malloc(size);
    if (!block) {
        release(size);
        return nullptr;
    }
    settle(size, blockSize(block));
    return block;
}

void* qk_archive_calloc(std::size_t count, std::size_t size) noexcept {
    const std::uint64_t total = size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : std::uint64_t{count} * size;
    if (!reserve(total, total)) return nullptr;
    void* block = std::calloc(count, size);
    if (!block) {
        release(total);
        return nullptr;
    }
    settle(total, blockSize(block));
    return block;
}

void* qk_archive_realloc(void* block, std::size_t size) noexcept {
    if (!block) return qk_archive_malloc(size);
    // The C libraries differ on a request for nothing (freed, or a new small block); the libraries take
    // either, so it is one answer everywhere.
    if (size == 0) {
        qk_archive_free(block);
        return qk_archive_malloc(0);
    }
    const std::uint64_t old = blockSize(block);
    const std::uint64_t growth = size > old ? size - old : 0;
    if (growth != 0 && !reserve(growth, size)) return nullptr;
    void* moved = std::realloc(block, size);
    if (!moved) {
        release(growth);  // the old block stays, and stays counted
        return nullptr;
    }
    settle(old + growth, blockSize(moved));
    return moved;
}

void qk_archive_free(void* block) noexcept {
    if (!block) return;
    release(blockSize(block));
    std::free(block);
}

char* qk_archive_strdup(const char* text) noexcept {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(qk_archive_malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

char* qk_archive_strndup(const char* text, std::size_t most) noexcept {
    const std::size_t length = strnlen(text, most);
    char* copy = static_cast<char*>(qk_archive_malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

wchar_t* qk_archive_wcsdup(const wchar_t* text) noexcept {
    const std::size_t size = (std::wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(qk_archive_malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

#ifdef _WIN32
// mingw's headers declare _strdup and _wcsdup as DLL imports, so libarchive calls them through a pointer in
// the import table, __imp__strdup; the build renames that pointer to these, which point at our functions.
char* (*__imp_qk_archive_strdup)(const char*) noexcept = qk_archive_strdup;
wchar_t* (*__imp_qk_archive_wcsdup)(const wchar_t*) noexcept = qk_archive_wcsdup;
#endif

}  // extern "C"

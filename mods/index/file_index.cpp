#include "mods/index/file_index.h"

#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qk {

namespace {

constexpr std::size_t kUnit = sizeof(std::uint64_t);

std::size_t pathOffsetInRecord(std::uint32_t keyLength) {
    std::size_t offset = sizeof(IndexRecord) + keyLength + 1;
    return (offset + alignof(PathChar) - 1) / alignof(PathChar) * alignof(PathChar);
}

std::size_t narrowOffsetInRecord(std::uint32_t keyLength, std::uint32_t pathLength) {
    return pathOffsetInRecord(keyLength) + (pathLength + 1) * sizeof(PathChar);
}

// Where paths are narrow already (natively), the path is its own narrow form and is not stored twice.
constexpr bool kPathIsNarrow = sizeof(PathChar) == 1;

std::size_t recordUnits(std::uint32_t keyLength, std::uint32_t pathLength, std::size_t narrowBytes) {
    std::size_t bytes = narrowOffsetInRecord(keyLength, pathLength) + narrowBytes;
    return (bytes + kUnit - 1) / kUnit;
}

}  // namespace

const PathChar* IndexRecord::pathData() const noexcept {
    return reinterpret_cast<const PathChar*>(reinterpret_cast<const char*>(this) +
                                             pathOffsetInRecord(keyLength));
}

ReadyNarrowPath IndexRecord::narrowPath() const noexcept {
    if (narrowLength == kNoNarrow) return {};
    const char* data =
        kPathIsNarrow ? reinterpret_cast<const char*>(pathData())
                      : reinterpret_cast<const char*>(this) + narrowOffsetInRecord(keyLength, pathLength);
    return {data, narrowLength, narrowCodePage};
}

void normalizeKeyInto(std::string_view key, char* out) noexcept {
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes per step: every key the game asks for passes here. Bytes above 0x7F compare as negative
    // and so are never taken for capitals.
    const __m128i beforeA = _mm_set1_epi8('A' - 1);
    const __m128i afterZ = _mm_set1_epi8('Z' + 1);
    const __m128i caseBit = _mm_set1_epi8('a' - 'A');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i toSlash = _mm_set1_epi8('\\' ^ '/');
    for (; i + 16 <= key.size(); i += 16) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + i));
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, beforeA), _mm_cmplt_epi8(c, afterZ));
        c = _mm_add_epi8(c, _mm_and_si128(upper, caseBit));
        c = _mm_xor_si128(c, _mm_and_si128(_mm_cmpeq_epi8(c, backslash), toSlash));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), c);
    }
#endif
    for (; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        else if (c == '\\')
            c = '/';
        out[i] = c;
    }
}

const IndexRecord* FileIndex::find(std::string_view key, std::size_t hash) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::uint64_t mix = filterMix(hash);
    const std::uint64_t bits = filterBits(mix);
    if ((filter_[(mix >> 32) & filterMask_] & bits) != bits) return nullptr;
    const std::uint32_t tag = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> tagShift_ >> 1);
    const std::uint32_t* slots = slots_.data();
    for (std::size_t i = hash & slotMask_;; i = (i + 1) & slotMask_) {
        std::uint32_t slot = slots[i];
        if (slot == 0) return nullptr;
        if ((static_cast<std::uint64_t>(slot) >> offsetBits_) == tag) {
            const IndexRecord* r = recordAt(slot);
            if (r->keyLength == key.size() && std::memcmp(r + 1, key.data(), key.size()) == 0) return r;
        }
    }
}

std::size_t FileIndex::memoryBytes() const noexcept {
    return sizeof(*this) + filter_.capacity() * sizeof(std::uint64_t) +
           slots_.capacity() * sizeof(std::uint32_t) + arena_.capacity() * sizeof(std::uint64_t) +
           (conflicts_ ? conflicts_->memoryBytes() : 0);
}

bool FileIndexBuilder::addIfAbsent(std::string_view key, PathView path) {
    const std::size_t hash = hashKey(key);
    if ((hashes_.size() + 1) * 2 > table_.size()) grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t i = hash & mask;
    for (; table_[i] != 0; i = (i + 1) & mask) {
        std::uint32_t n = table_[i] - 1;
        if (hashes_[n] == hash && record(units_[n])->key() == key) {
            lastHolder_ = n;
            return false;
        }
    }

    const auto keyLength = static_cast<std::uint32_t>(key.size());
    const auto pathLength = static_cast<std::uint32_t>(path.size());
    IndexRecord header{keyLength, pathLength, pathLength, ReadyNarrowPath::kAnyCodePage};
    std::size_t narrowBytes = 0;
    if constexpr (!kPathIsNarrow) {
        // Made once here, with the very conversion the game's calls would otherwise make each time. A
        // path beyond ASCII holds only in the code page it was made in, which the process may switch.
        const bool ascii = isAscii(path);
        const auto codePage = ascii ? ReadyNarrowPath::kAnyCodePage : narrowCodePage();
        narrow_.resize(path.size() * 3 + 2);  // a UTF-16 unit is at most three bytes in any code page
        const NarrowResult narrow = toNarrowExactInto(path, narrow_);
        if (narrow.fit == NarrowFit::exact && (ascii || narrowCodePage() == codePage)) {
            header.narrowLength = static_cast<std::uint32_t>(narrow.length);
            header.narrowCodePage = codePage;
            narrowBytes = narrow.length + 1;
        } else {
            header.narrowLength = IndexRecord::kNoNarrow;
        }
    }
    const std::size_t unit = arena_.size();
    arena_.resize(unit + recordUnits(keyLength, pathLength, narrowBytes), 0);
    auto* bytes = reinterpret_cast<char*>(arena_.data() + unit);
    std::memcpy(bytes, &header, sizeof(header));
    std::memcpy(bytes + sizeof(header), key.data(), key.size());
    std::memcpy(bytes + pathOffsetInRecord(keyLength), path.data(), path.size() * sizeof(PathChar));
    if (narrowBytes != 0)
        std::memcpy(bytes + narrowOffsetInRecord(keyLength, pathLength), narrow_.data(), narrowBytes);

    table_[i] = static_cast<std::uint32_t>(hashes_.size() + 1);
    hashes_.push_back(hash);
    units_.push_back(unit);
    return true;
}

void FileIndexBuilder::grow() {
    std::vector<std::uint32_t> bigger(table_.empty() ? 1024 : table_.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t n = 0; n < hashes_.size(); ++n) {
        std::size_t i = hashes_[n] & mask;
        while (bigger[i] != 0) i = (i + 1) & mask;
        bigger[i] = static_cast<std::uint32_t>(n + 1);
    }
    table_.swap(bigger);
}

std::unique_ptr<FileIndex> FileIndexBuilder::finish() {
    auto index = std::make_unique<FileIndex>();
    const std::size_t count = hashes_.size();
    // Slots address the arena in 8-byte units, plus one so that zero can mean "empty".
    const unsigned offsetBits = static_cast<unsigned>(std::bit_width(arena_.size() + 1));
    if (offsetBits > 32) return nullptr;
    index->offsetBits_ = offsetBits;
    index->offsetMask_ = offsetBits == 32 ? 0xFFFFFFFFu : (1u << offsetBits) - 1;
    // The tag is the hash's top (32 - offsetBits) bits; shifting by tagShift_ and one more keeps every
    // shift below 64 bits even when no bits are left for a tag.
    index->tagShift_ = 64 - (32 - offsetBits) - 1;
    index->count_ = count;
    if (count > 0) {
        // Between a third and two thirds full: a miss usually ends within the first cache line it touches.
        const std::size_t capacity = std::bit_ceil(count + count / 2 + 1);
        index->slots_.assign(capacity, 0);
        index->slotMask_ = capacity - 1;
        for (std::size_t n = 0; n < count; ++n) {
            const std::uint64_t hash = hashes_[n];
            const auto tag = static_cast<std::uint32_t>(hash >> index->tagShift_ >> 1);
            const std::uint32_t slot =
                static_cast<std::uint32_t>((static_cast<std::uint64_t>(tag) << offsetBits) | (units_[n] + 1));
            std::size_t i = hash & index->slotMask_;
            while (index->slots_[i] != 0) i = (i + 1) & index->slotMask_;
            index->slots_[i] = slot;
        }
        // About eight bits per file: one key in twenty or so that no mod provides gets past the filter.
        const std::size_t words = std::bit_ceil((count + 7) / 8);
        index->filter_.assign(words, 0);
        index->filterMask_ = words - 1;
        for (std::size_t n = 0; n < count; ++n) {
            const std::uint64_t mix = FileIndex::filterMix(hashes_[n]);
            index->filter_[(mix >> 32) & index->filterMask_] |= FileIndex::filterBits(mix);
        }
    }
    arena_.shrink_to_fit();
    index->arena_ = std::move(arena_);
    arena_.clear();
    units_.clear();
    hashes_.clear();
    table_.clear();
    return index;
}

}  // namespace qk

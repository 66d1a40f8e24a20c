// The function locator over any image bytes: every read stays inside the image (AddressSanitizer watches
// the input's exact bounds), and the reference found and the start chosen agree with a slow, literal
// reading of the search rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "../redirect/plain_scan.h"
#include "fuzz_support.h"
#include "redirect/function_locator.h"

namespace {

struct Range {
    char name[8];
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

std::uint64_t readLe(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The section table read field by field, each range cut at the image's end; nothing when a header or
// the table lies outside the image.
std::vector<Range> referenceSections(const std::uint8_t* base, std::size_t size) {
    std::vector<Range> out;
    if (size < 0x40) return out;
    const auto nt = static_cast<std::int32_t>(readLe(base + 0x3C, 4));
    if (nt <= 0 || static_cast<std::uint64_t>(nt) + 24 > size) return out;
    const std::uint64_t count = readLe(base + nt + 6, 2);
    const std::uint64_t table = static_cast<std::uint64_t>(nt) + 24 + readLe(base + nt + 20, 2);
    if (count == 0 || table + count * 40 > size) return out;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = base + table + i * 40;
        Range r;
        std::memcpy(r.name, entry, 8);
        const std::uint64_t start = std::min<std::uint64_t>(readLe(entry + 12, 4), size);
        const std::uint64_t stop = std::min<std::uint64_t>(start + readLe(entry + 16, 4), size);
        r.begin = base + start;
        r.end = base + stop;
        out.push_back(r);
    }
    return out;
}

bool named(const Range& r, std::string_view wanted) {
    return std::memcmp(r.name, wanted.data(), wanted.size()) == 0 && r.name[wanted.size()] == 0;
}

const std::uint8_t* referenceFind(const std::uint8_t* base, std::size_t size, std::string_view name) {
    const std::vector<Range> sections = referenceSections(base, size);
    const std::uint8_t* text = nullptr;
    for (const Range& r : sections) {
        if (!named(r, ".rdata") && !named(r, ".data")) continue;
        if ((text = qk::test::plainFindCString(r.begin, r.end, name))) break;
    }
    if (!text) return nullptr;
    for (const Range& r : sections) {
        if (!named(r, ".text")) continue;
        if (auto* ref =
                qk::test::plainFindRipReference(r.begin, r.end, reinterpret_cast<std::uintptr_t>(text)))
            return ref;
    }
    return nullptr;
}

[[noreturn]] void fail(const char* what, std::string_view name) {
    std::fprintf(stderr, "function locator fuzz (%.*s): %s\n", static_cast<int>(name.size()), name.data(),
                 what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qk::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qk::FunctionLocator locator(data, size);
    // The two real names, and a short one that mutated inputs hit far more often.
    for (std::string_view name : {"File::CompressedCreate", "tb::LowLevelFileApi::IsRegularFile", "ab"}) {
        const std::uint8_t* ref = locator.findStringReference(name);
        if (ref != referenceFind(data, size, name)) fail("the reference differs from the slow search", name);
        const std::uint8_t* start = locator.locate(name);
        if (!ref) {
            if (start) fail("a start without a reference", name);
            continue;
        }
        if (!start) {
            // Then no boundary byte may lie among the candidates.
            for (std::size_t k = 0; k < qk::FunctionLocator::kMaxWalkBack && ref - k > data; ++k)
                if (ref[-static_cast<std::ptrdiff_t>(k) - 1] == 0xCC ||
                    ref[-static_cast<std::ptrdiff_t>(k) - 1] == 0xC3)
                    fail("a boundary byte was missed", name);
            continue;
        }
        if (start > ref || ref - start >= static_cast<std::ptrdiff_t>(qk::FunctionLocator::kMaxWalkBack) ||
            start <= data)
            fail("the start lies outside the walk-back window", name);
        if (start[-1] != 0xCC && start[-1] != 0xC3) fail("the start does not follow a boundary byte", name);
        for (const std::uint8_t* p = start; p < ref; ++p)
            if (*p == 0xCC || *p == 0xC3) fail("a nearer boundary byte was passed over", name);
    }
    return 0;
}

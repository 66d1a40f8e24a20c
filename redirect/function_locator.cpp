#include "redirect/function_locator.h"

#include <spdlog/spdlog.h>

#include "redirect/image_scan.h"
#include "redirect/pe_sections.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

#ifdef _WIN32
FunctionLocator FunctionLocator::mainModule() noexcept {
    const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(nullptr));
    // The loader maps the headers as one whole page, so their fields can be read before the image's
    // size is known.
    constexpr std::size_t kHeaderPage = 4096;
    return FunctionLocator(base, base == nullptr ? 0 : mappedImageSize(base, kHeaderPage));
}
#endif

const std::uint8_t* FunctionLocator::findStringReference(std::string_view name) const {
    if (name.empty()) return nullptr;
    const std::vector<ImageSection> sections = readSections(base_, size_);

    const std::uint8_t* text = nullptr;
    for (const ImageSection& s : sections) {
        if (!s.isNamed(".rdata") && !s.isNamed(".data")) continue;
        text = findCString(s.begin, s.end, name);
        if (text != nullptr) break;
    }
    if (text == nullptr) return nullptr;

    const auto target = reinterpret_cast<std::uintptr_t>(text);
    for (const ImageSection& s : sections) {
        if (!s.isNamed(".text")) continue;
        if (const std::uint8_t* ref = findRipReference(s.begin, s.end, target)) return ref;
    }
    return nullptr;
}

const std::uint8_t* FunctionLocator::locate(std::string_view name) const {
    const std::uint8_t* ref = findStringReference(name);
    if (ref == nullptr) {
        spdlog::error("Failed to find XREF for string: {}", name);
        return nullptr;
    }
    // Functions are separated by int3 filler or end in a ret, so the nearest such byte before the
    // reference marks where its function begins. The walk never reads before the image.
    const std::size_t reachable = static_cast<std::size_t>(ref - base_);
    const std::size_t candidates = reachable < kMaxWalkBack ? reachable : kMaxWalkBack;
    for (std::size_t k = 0; k < candidates; ++k) {
        const std::uint8_t before = ref[-static_cast<std::ptrdiff_t>(k) - 1];
        if (before == 0xCC || before == 0xC3) return ref - k;
    }
    spdlog::error("Failed to find function start for string: {}", name);
    return nullptr;
}

}  // namespace qk

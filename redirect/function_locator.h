#pragma once
// Finds functions the game does not export through the name strings their code refers to.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qk {

/// Searches one executable image, mapped in memory, for the function that loads a given name string.
/// Reads memory only; every read stays inside [base, base + size).
class FunctionLocator {
public:
    /// Number of candidate starts examined when walking back from a reference.
    static constexpr std::size_t kMaxWalkBack = 300;

    /// A locator over the image at `base` spanning `size` bytes.
    FunctionLocator(const std::uint8_t* base, std::size_t size) noexcept : base_(base), size_(size) {}

#ifdef _WIN32
    /// A locator over the process's main executable module, sized from its PE headers.
    [[nodiscard]] static FunctionLocator mainModule() noexcept;
#endif

    /// Start of the function that refers to `name`: the address right after the nearest 0xCC or 0xC3
    /// byte among the 300 bytes before the first recognised reference. nullptr, after an error line in
    /// the log, when there is no reference or no such byte.
    [[nodiscard]] const std::uint8_t* locate(std::string_view name) const;

    /// Address of the first RIP-relative LEA/MOV in a ".text" section that loads the first ".rdata" or
    /// ".data" occurrence of `name` with its NUL, or nullptr.
    [[nodiscard]] const std::uint8_t* findStringReference(std::string_view name) const;

private:
    const std::uint8_t* base_;
    std::size_t size_;
};

}  // namespace qk

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qk::hookkit::testing {

/// A function's code range from the exception directory: compilers emit one entry per function
/// (or function part), so each begins on a real instruction.
struct FunctionRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

/// A 64-bit PE file read from disk, with just enough parsing to walk its code.
class PeImage {
public:
    /// Reads and parses the file; nothing when it is not a 64-bit PE image.
    [[nodiscard]] static std::optional<PeImage> load(const std::filesystem::path& path);

    /// The file bytes backing [rva, end of its section), empty when the RVA is not in a section.
    [[nodiscard]] std::span<const std::uint8_t> bytesAt(std::uint32_t rva) const;
    /// Function ranges listed in the exception directory, sorted and without duplicates.
    [[nodiscard]] const std::vector<FunctionRange>& functions() const { return functions_; }

private:
    struct Section {
        std::uint32_t rva, virtualSize, fileOffset, rawSize;
    };
    std::vector<std::uint8_t> file_;
    std::vector<Section> sections_;
    std::vector<FunctionRange> functions_;
};

}  // namespace qk::hookkit::testing

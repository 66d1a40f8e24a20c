#include "launcher/image_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qk {
namespace {

// An "MZ" stub whose e_lfanew leads to "PE\0\0" and the machine, padded to `size` bytes.
std::vector<std::uint8_t> image(std::uint16_t machine, std::uint32_t headerAt = 0x80,
                                std::size_t size = 0x200) {
    std::vector<std::uint8_t> bytes(size);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<std::uint8_t>(headerAt >> (8 * i));
    const std::uint8_t header[] = {
        'P', 'E', 0, 0, static_cast<std::uint8_t>(machine), static_cast<std::uint8_t>(machine >> 8)};
    for (std::size_t i = 0; i < sizeof header && headerAt + i < size; ++i) bytes[headerAt + i] = header[i];
    return bytes;
}

TEST(ImageMachine, ReadsTheMachineOnlyFromAWholePeHeader) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint16_t> machine;
    };
    auto noSignature = image(kMachineX64);
    noSignature[0x81] = 'X';
    auto notMz = image(kMachineX64);
    notMz[0] = 'Z';
    const Case cases[] = {
        {"64-bit", image(kMachineX64), kMachineX64},
        {"32-bit", image(kMachineX86), kMachineX86},
        {"ARM64", image(0xAA64), std::uint16_t{0xAA64}},
        {"header right at the end", image(kMachineX86, 0x1FA), kMachineX86},
        {"machine cut off", image(kMachineX86, 0x1FB), std::nullopt},
        {"header beyond the bytes read", image(kMachineX64, 0x10000), std::nullopt},
        {"offset that wraps", image(kMachineX64, 0xFFFFFFFF), std::nullopt},
        {"no PE signature", noSignature, std::nullopt},
        {"no MZ", notMz, std::nullopt},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm'}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(imageMachine(c.bytes), c.machine) << c.what;
}

}  // namespace
}  // namespace qk

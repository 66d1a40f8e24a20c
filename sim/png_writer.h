#pragma once
#include <cstdint>
#include <string>

namespace sim {

/// Writes 8-bit RGBA rows (top row first, `stride` bytes apart) as a PNG file.
bool writePng(const std::wstring& path, const std::uint8_t* rgba, int width, int height, int stride);

}  // namespace sim

#pragma once
// The overlay's look: sizes and colours on top of the UI library's dark style.

struct ImGuiStyle;

namespace qk {

/// The accent colour of the title and the active widgets (red, green, blue).
inline constexpr float kAccent[3] = {0.56f, 0.76f, 0.84f};

/// Applies the overlay's sizes and colours to `style`; slots it does not name keep their values.
void applyOverlayStyle(ImGuiStyle& style) noexcept;

}  // namespace qk

#pragma once
// The overlay's fonts: three Inter faces and the merged icon font, loaded from the module's own bytes.

struct ImFont;
struct ImFontAtlas;

namespace qk {

/// The three UI fonts the window pushes; a handle stays empty when the UI library could not load its face
/// (the window then draws in the library's default font).
struct FontHandles {
    ImFont* mainFont = nullptr;
    ImFont* titleFont = nullptr;
    ImFont* smallFont = nullptr;
};

/// Clears `atlas`, adds the four faces and fills `handles`; makes mainFont the default font (or adds the
/// library's own when it is missing) and builds the atlas. The atlas never owns the embedded bytes.
void loadOverlayFonts(ImFontAtlas& atlas, FontHandles& handles) noexcept;

}  // namespace qk

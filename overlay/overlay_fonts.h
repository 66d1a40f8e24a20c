#pragma once
// The overlay's fonts: three Inter faces and the merged icon font, loaded from the module's own bytes.

struct ImFontAtlas;

namespace qk {

struct FontHandles;

/// Clears `atlas`, adds the four faces and fills `handles`; makes mainFont the default font (or adds the
/// library's own when it is missing) and builds the atlas. The atlas never owns the embedded bytes.
void loadOverlayFonts(ImFontAtlas& atlas, FontHandles& handles) noexcept;

}  // namespace qk

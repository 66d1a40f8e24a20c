#include "overlay/ui/fonts.h"

#include <imgui.h>

#include <span>

#include "assets/fonts/embedded_fonts.h"

namespace qk {
namespace {

// The icon font's private-use block, where every glyph the window uses lives.
const ImWchar kIconRanges[] = {0xF000, 0xF8FF, 0};
// The UI library's Cyrillic ranges, and the dashes of the progress line ("Unpacking Maps.zip — 45%").
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2013, 0x2014,
                               0x2DE0, 0x2DFF, 0xA640, 0xA69F, 0};

ImFont* addFont(ImFontAtlas& atlas, std::span<const std::byte> data, float pixels, const ImFontConfig& config,
                const ImWchar* ranges) noexcept {
    // The library only reads the bytes when FontDataOwnedByAtlas is off; its parameter is merely not const.
    void* bytes = const_cast<std::byte*>(data.data());
    return atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), pixels, &config, ranges);
}

}  // namespace

void loadOverlayFonts(ImFontAtlas& atlas, FontHandles& handles) noexcept {
    atlas.Clear();
    ImFontConfig text;
    text.FontDataOwnedByAtlas = false;
    ImFontConfig icons;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.FontDataOwnedByAtlas = false;
    const ImWchar* cyrillic = kTextRanges;

    handles.mainFont = addFont(atlas, fonts::interMedium(), 18.0f, text, cyrillic);
    addFont(atlas, fonts::iconsSolid(), 14.0f, icons, kIconRanges);
    handles.titleFont = addFont(atlas, fonts::interBold(), 20.0f, text, cyrillic);
    handles.smallFont = addFont(atlas, fonts::interRegular(), 14.0f, text, cyrillic);

    if (handles.mainFont != nullptr) {
        ImGui::GetIO().FontDefault = handles.mainFont;
    } else {
        atlas.AddFontDefault();
    }
    atlas.Build();
}

}  // namespace qk

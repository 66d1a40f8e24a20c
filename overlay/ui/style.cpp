/*
 * Gives a Dear ImGui style its spacing, corner roundings and dark palette, with one accent colour
 * shared by the parts the user grabs, ticks or resizes.
 */
#include "overlay/ui/style.h"

#include <imgui.h>

namespace qk {

// Writes only to the style passed in, and fields or colours not assigned here keep their earlier
// values. The sizes are absolute, so a ScaleAllSizes made before this call is lost for them; scale
// afterwards.
void applyOverlayStyle(ImGuiStyle& style) noexcept {
    style.WindowPadding = ImVec2(8, 6);
    style.WindowRounding = 8;
    style.WindowBorderSize = 0;
    style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
    style.ChildRounding = 6;
    style.ChildBorderSize = 0;
    style.PopupRounding = 6;
    // Windows, children and frames have border size 0, so of these four only popups, tooltips
    // included, show ImGuiCol_Border.
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(8, 4);
    style.FrameRounding = 6;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 6);
    style.ItemInnerSpacing = ImVec2(6, 6);
    style.IndentSpacing = 20;
    style.ScrollbarSize = 8;
    style.ScrollbarRounding = 8;
    style.GrabMinSize = 10;
    style.GrabRounding = 6;
    style.TabRounding = 6;
    style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
    style.SelectableTextAlign = ImVec2(0.0f, 0.5f);

    const ImVec4 accent(kAccent[0], kAccent[1], kAccent[2], 1.0f);
    // Shared by the three title states, so the bar keeps its colour when focus changes.
    const ImVec4 titleBg(0.1f, 0.1f, 0.12f, 1.0f);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
    c[ImGuiCol_WindowBg] = ImVec4(0.1f, 0.1f, 0.12f, 0.98f);
    // Alpha 0 lets the window background show through child regions; the RGB part has no effect
    // until alpha is raised.
    c[ImGuiCol_ChildBg] = ImVec4(0.1f, 0.1f, 0.12f, 0.0f);
    c[ImGuiCol_PopupBg] = ImVec4(0.12f, 0.12f, 0.14f, 0.98f);
    c[ImGuiCol_Border] = ImVec4(0.2f, 0.2f, 0.22f, 0.5f);
    c[ImGuiCol_BorderShadow] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_FrameBg] = ImVec4(0.18f, 0.18f, 0.2f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.22f, 0.22f, 0.24f, 1.0f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.25f, 0.25f, 0.27f, 1.0f);
    c[ImGuiCol_TitleBg] = titleBg;
    c[ImGuiCol_TitleBgActive] = titleBg;
    c[ImGuiCol_TitleBgCollapsed] = titleBg;
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.3f, 0.3f, 0.32f, 1.0f);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.4f, 0.4f, 0.42f, 1.0f);
    c[ImGuiCol_ScrollbarGrabActive] = accent;
    c[ImGuiCol_CheckMark] = accent;
    c[ImGuiCol_SliderGrab] = accent;
    c[ImGuiCol_SliderGrabActive] = ImVec4(kAccent[0], kAccent[1], kAccent[2], 0.8f);
    c[ImGuiCol_Button] = ImVec4(0.18f, 0.18f, 0.2f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.24f, 0.24f, 0.26f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.2f, 0.2f, 0.22f, 1.0f);
    // Alpha 0 means a selected but unhovered Selectable gets no visible background; hovering makes
    // the same colour opaque.
    c[ImGuiCol_Header] = ImVec4(0.18f, 0.18f, 0.2f, 0.0f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.18f, 0.18f, 0.2f, 1.0f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.22f, 0.22f, 0.24f, 1.0f);
    c[ImGuiCol_Separator] = ImVec4(0.4f, 0.4f, 0.42f, 0.2f);
    c[ImGuiCol_SeparatorHovered] = accent;
    c[ImGuiCol_SeparatorActive] = accent;
    // A faint accent at rest, going to full strength once hovered or dragged.
    c[ImGuiCol_ResizeGrip] = ImVec4(kAccent[0], kAccent[1], kAccent[2], 0.25f);
    c[ImGuiCol_ResizeGripHovered] = accent;
    c[ImGuiCol_ResizeGripActive] = accent;
}

}  // namespace qk

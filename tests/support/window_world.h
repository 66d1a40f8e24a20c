#pragma once
// What the mod manager window needs around it when no game runs: the singletons it reads (over the game
// folder that is the working directory) and a headless Dear ImGui context in the overlay's style, with the
// font atlas built as a renderer would build it.
#include <imgui.h>

#include <utility>

#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "overlay/ui/style.h"
#include "overlay/ui/translations.h"
#include "settings/config.h"
#include "tests/support/mod_edits.h"

namespace qk::test {

inline void createWindowWorld() {
    ArchiveImporter::create();
    Config::create();
    ModManager::create();
    settleEdits();  // the start-up's own save, so that a test counts only the saves it causes
    Translations::createHolder();

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // The Win32 backend's key map: virtual keys, which the tests press as the game window's thread would.
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, 0x09},     {ImGuiKey_LeftArrow, 0x25}, {ImGuiKey_RightArrow, 0x27},
        {ImGuiKey_UpArrow, 0x26}, {ImGuiKey_DownArrow, 0x28}, {ImGuiKey_Home, 0x24},
        {ImGuiKey_End, 0x23},     {ImGuiKey_Delete, 0x2E},    {ImGuiKey_Backspace, 0x08},
        {ImGuiKey_Space, 0x20},   {ImGuiKey_Enter, 0x0D},     {ImGuiKey_Escape, 0x1B},
        {ImGuiKey_A, 'A'},        {ImGuiKey_C, 'C'},          {ImGuiKey_V, 'V'},
        {ImGuiKey_X, 'X'},        {ImGuiKey_Y, 'Y'},          {ImGuiKey_Z, 'Z'}};
    for (const auto& [key, virtualKey] : keys) io.KeyMap[key] = virtualKey;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    applyOverlayStyle(ImGui::GetStyle());
}

/// Undoes createWindowWorld(), the window itself gone first.
inline void destroyWindowWorld() {
    ImGui::DestroyContext();
    Translations::freeHolder();
    ModManager::destroy();
    Config::destroy();
    ArchiveImporter::destroy();
}

}  // namespace qk::test

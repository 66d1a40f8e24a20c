#pragma once
// What the mod manager window needs around it when no game runs: the singletons it reads (over the game
// folder that is the working directory) and a headless Dear ImGui context in the overlay's style, with the
// font atlas built as a renderer would build it.
#include <imgui.h>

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

#include "overlay/overlay.h"

// clang-format off
// windows.h first: shellapi.h relies on its definitions.
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "kiero/kiero.h"
#include "overlay/overlay_state.h"
#include "overlay/render_hooks.h"
#include "overlay/ui/translations.h"
#include "platform/narrow_text.h"

namespace qk {
namespace {

void exploreFolder(const std::filesystem::path& folder) {
    ShellExecuteW(nullptr, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

/// Creates the mods root under the working directory when missing and opens it in the shell's browser.
void openModsFolder() {
    const std::filesystem::path root = std::filesystem::current_path() / kModsRoot;
    std::filesystem::create_directories(root);
    exploreFolder(root);
}

/// Opens one mod's folder the same way; a mod whose folder is gone (or whose name has no path) opens nothing,
/// and no folder is made for it.
void openModFolder(const std::string& mod) {
    const std::optional<std::filesystem::path> name = pathFromNarrow(mod);
    if (!name) return;
    const std::filesystem::path folder = std::filesystem::current_path() / kModsRoot / *name;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) exploreFolder(folder);
}

}  // namespace

Overlay::Overlay(ModManager& mods) {
    OverlayState& state = overlayState;
    while (kiero::init(kiero::RenderType::D3D11) != kiero::Status::Success) {
        // The game has not loaded Direct3D 11 yet. A short pause keeps this thread from taking a whole core
        // while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)kiero::bind(kPresentIndex, reinterpret_cast<void**>(&state.realPresent),
                      reinterpret_cast<void*>(&presentDetour));
    (void)kiero::bind(kResizeBuffersIndex, reinterpret_cast<void**>(&state.realResizeBuffers),
                      reinterpret_cast<void*>(&resizeBuffersDetour));
    spdlog::info("Hooks initialized");
    if (state.mods == nullptr) state.mods = &mods;
    if (!state.window)
        state.window.emplace(
            WindowLinks{state.mods, &state.visible, state.fonts.get(), &openModsFolder, &openModFolder});
    Translations::createHolder();
}

void Overlay::stopFrames() noexcept {
    OverlayState& state = overlayState;
    // From here on a frame or message that comes in only passes the call on.
    state.uiReady.store(false);
    state.tearingDown.store(true);
    // A frame the game's render thread started before this point may still use the UI or the mod list; give
    // it time to finish, but never hang the start thread on a game thread that is stuck.
    for (int waited = 0; state.callsInFlight.load() != 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only now: a first frame under way could still have swapped our procedure in.
    state.windowProc.restore();
}

Overlay::~Overlay() {
    OverlayState& state = overlayState;
    stopFrames();
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplDX11_Shutdown();
        ImGui_ImplWin32_Shutdown();
        ImGui::DestroyContext();
    }
    state.targetView.reset();
    state.window.reset();
    Translations::freeHolder();
    state.fonts.reset();
    state.context.reset();
    state.device.reset();
    kiero::shutdown();
}

}  // namespace qk

#include "overlay/render_hooks.h"

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <stdexcept>

#include "base/test_faults.h"
#include "mods/list/mod_manager.h"
#include "overlay/overlay_state.h"
#include "overlay/ui/fonts.h"
#include "overlay/ui/style.h"

namespace qk {
namespace {

// The one process-wide record, under a short name.
OverlayState& state = overlayState;

/// The first presented frame's work; false when the swap chain gives no device (tried again next frame).
bool setUpFirstFrame(IDXGISwapChain* chain) {
    if (FAILED(chain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(state.device.put()))))
        return false;
    state.device->GetImmediateContext(state.context.put());
    DXGI_SWAP_CHAIN_DESC desc{};
    chain->GetDesc(&desc);
    state.gameWindow = desc.OutputWindow;
    state.windowProc.install(state.gameWindow);
    static bool faultThrown = false;
    if (!faultThrown && testFault("overlay-setup-throws-once")) {
        faultThrown = true;
        throw std::runtime_error("simulated set-up failure after the window procedure swap");
    }

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The game owns the cursor's shape.
    io.ConfigFlags = ImGuiConfigFlags_NoMouseCursorChange;
    ImGui_ImplWin32_Init(state.gameWindow);
    if (state.fonts) loadOverlayFonts(*io.Fonts, *state.fonts);
    ImGui_ImplDX11_Init(state.device.get(), state.context.get());
    ImGui_ImplDX11_InvalidateDeviceObjects();
    ImGui_ImplDX11_CreateDeviceObjects();
    applyOverlayStyle(ImGui::GetStyle());
    state.uiReady.store(true);
    state.initialised = true;
    return true;
}

void createTargetView(IDXGISwapChain* chain) noexcept {
    ComRef<ID3D11Texture2D> backBuffer;
    if (FAILED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(backBuffer.put()))))
        return;
    if (FAILED(state.device->CreateRenderTargetView(backBuffer.get(), nullptr, state.targetView.put())))
        state.targetView.reset();
}

void runFrame(IDXGISwapChain* chain) {
    if (!state.initialised && !setUpFirstFrame(chain)) return;
    if (!state.targetView) createTargetView(chain);

    const bool visible = state.visible.load();
    if (state.mods != nullptr)
        state.mods->update(state.window.has_value() && state.window->state().dragSource != -1);
    ImGuiIO& io = ImGui::GetIO();
    state.uiInput.feed(io);
    state.cursor.beginFrame(visible, state.uiInput.pointerKnown());
    state.frameStats.beginFrame();
    ImGui_ImplDX11_NewFrame();
    state.frameStats.win32Begin();
    ImGui_ImplWin32_NewFrame();
    state.frameStats.win32Done();
    state.uiInput.placePointer(io);
    ImGui::NewFrame();
    state.uiWantsMouse.store(io.WantCaptureMouse);
    if (visible) {
        try {
            if (state.window) state.window->draw();
        } catch (const std::exception& error) {
            // Close whatever the window left open so that the frame can still end.
            ImGui::ErrorCheckEndFrameRecover(nullptr);
            spdlog::error("Overlay window failed: {}", error.what());
        }
    } else if (state.window) {
        state.window->endInterruptedDrag();
    }
    state.uiWantsText.store(visible && io.WantTextInput);
    state.uiFilterSet.store(visible && state.window && state.window->filterSet());
    ImGui::Render();
    state.frameStats.endFrame(visible);

    ImDrawData* drawData = ImGui::GetDrawData();
    // A hidden window leaves no command list; the picture is the same without the renderer's state save,
    // pipeline set-up and restore, which cost a game frame more than anything else we do.
    if (!state.targetView || drawData == nullptr || drawData->CmdListsCount == 0) return;
    state.context->OMSetRenderTargets(1, state.targetView.address(), nullptr);
    ImGui_ImplDX11_RenderDrawData(drawData);
}

}  // namespace

HRESULT STDMETHODCALLTYPE presentDetour(IDXGISwapChain* chain, UINT syncInterval, UINT flags) noexcept {
    // A test present shows nothing (games use it to ask whether the window is occluded): a UI frame here
    // would advance the UI twice for one picture and draw the window into a back buffer that the next frame
    // shows.
    if ((flags & DXGI_PRESENT_TEST) != 0) return state.realPresent(chain, syncInterval, flags);
    {
        CallInFlight call;
        try {
            if (!state.tearingDown.load()) runFrame(chain);
        } catch (...) {
            static bool reported = false;
            if (!reported) {
                reported = true;
                try {
                    spdlog::error("Overlay frame failed");
                } catch (...) {
                }
            }
        }
    }
    return state.realPresent(chain, syncInterval, flags);
}

HRESULT STDMETHODCALLTYPE resizeBuffersDetour(IDXGISwapChain* chain, UINT bufferCount, UINT width,
                                              UINT height, DXGI_FORMAT format, UINT flags) noexcept {
    {
        CallInFlight call;
        if (!state.tearingDown.load() && state.targetView) {
            // The game cannot resize while any view of its back buffer is alive, ours included.
            state.context->OMSetRenderTargets(0, nullptr, nullptr);
            state.targetView.reset();
        }
    }
    return state.realResizeBuffers(chain, bufferCount, width, height, format, flags);
}

}  // namespace qk

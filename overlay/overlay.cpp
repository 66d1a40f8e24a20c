#include "overlay/overlay.h"

#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "base/test_faults.h"
#include "kiero/kiero.h"
#include "overlay/cursor_feed.h"
#include "overlay/mod_window.h"
#include "overlay/overlay_fonts.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_style.h"
#include "overlay/translations.h"
#include "overlay/window_proc_swap.h"
#include "platform/com_ref.h"
#ifdef QK_TEST_BUILD
#include "overlay/frame_stats.h"
#endif

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam);

namespace qk {
namespace {

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);
using ResizeBuffersFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT, UINT, DXGI_FORMAT, UINT);

constexpr std::uint16_t kPresentIndex = 8;
constexpr std::uint16_t kResizeBuffersIndex = 13;

PresentFn realPresent = nullptr;
ResizeBuffersFn realResizeBuffers = nullptr;

ComRef<ID3D11Device> device;
ComRef<ID3D11DeviceContext> immediateContext;
ComRef<ID3D11RenderTargetView> targetView;
HWND gameWindow = nullptr;
bool initialised = false;
// True while the UI context exists: the window procedure may feed the UI library only then.
std::atomic<bool> uiReady{false};
// Set first by the teardown: detours entered from then on only pass the call on.
std::atomic<bool> tearingDown{false};
// Detour calls under way that use the UI or the Direct3D references; the teardown waits for them to end.
std::atomic<int> callsInFlight{0};

/// Counts one detour call as under way for its scope.
class CallInFlight {
public:
    CallInFlight() noexcept { callsInFlight.fetch_add(1); }
    ~CallInFlight() { callsInFlight.fetch_sub(1); }
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
};
#ifdef QK_TEST_BUILD
FrameStats frameStats;
#endif

LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

WindowProcSwap windowProcSwap{&windowProcDetour};

bool isSwallowedMouseMessage(UINT message) noexcept {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

/// Hides the window from the message thread. A mouse button the UI saw go down comes up for the game from now
/// on, so the UI would hold it down until the next press, and that press would be lost; it is released here,
/// where the UI is fed, together with the mouse capture the UI's backend took at the press.
void hideWindow(HWND window) noexcept {
    visibleFlag.store(false);
    if (!uiReady.load()) return;
    CallInFlight call;
    // Checked again once counted: the teardown clears it before it waits for the calls under way.
    if (!uiReady.load() || !ImGui::IsAnyMouseDown()) return;
    for (bool& down : ImGui::GetIO().MouseDown) down = false;
    if (GetCapture() == window) ReleaseCapture();
}

LRESULT CALLBACK windowProcDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    feedCursorMessage(window, message, lParam, visibleFlag.load());
    if (message == WM_KEYDOWN) {
        // The auto-repeat bit is ignored on purpose: a held Insert keeps toggling, as players expect of it.
        if (wParam == VK_INSERT) {
            if (visibleFlag.load()) {
                hideWindow(window);
            } else {
                visibleFlag.store(true);
            }
            return 0;
        }
        if (wParam == VK_ESCAPE && visibleFlag.load()) {
            hideWindow(window);
            return 0;
        }
    }
    if (visibleFlag.load() && uiReady.load()) {
        CallInFlight call;
        // Checked again once counted: the teardown clears it before it waits for the calls under way.
        if (uiReady.load()) {
            ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam);
            if (ImGui::GetIO().WantCaptureMouse && isSwallowedMouseMessage(message)) return 1;
        }
    }
    return windowProcSwap.callSaved(window, message, wParam, lParam);
}

/// The first presented frame's work; false when the swap chain gives no device (tried again next frame).
bool setUpFirstFrame(IDXGISwapChain* chain) {
    if (FAILED(chain->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(device.put()))))
        return false;
    device->GetImmediateContext(immediateContext.put());
    DXGI_SWAP_CHAIN_DESC desc{};
    chain->GetDesc(&desc);
    gameWindow = desc.OutputWindow;
    windowProcSwap.install(gameWindow);
    static bool faultThrown = false;
    if (!faultThrown && testFault("overlay-setup-throws-once")) {
        faultThrown = true;
        throw std::runtime_error("simulated set-up failure after the window procedure swap");
    }

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The game owns the cursor's shape.
    io.ConfigFlags = ImGuiConfigFlags_NoMouseCursorChange;
    ImGui_ImplWin32_Init(gameWindow);
    if (fontHandles) loadOverlayFonts(*io.Fonts, *fontHandles);
    ImGui_ImplDX11_Init(device.get(), immediateContext.get());
    ImGui_ImplDX11_InvalidateDeviceObjects();
    ImGui_ImplDX11_CreateDeviceObjects();
    applyOverlayStyle(ImGui::GetStyle());
    uiReady.store(true);
    initialised = true;
    return true;
}

void createTargetView(IDXGISwapChain* chain) noexcept {
    ComRef<ID3D11Texture2D> backBuffer;
    if (FAILED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(backBuffer.put()))))
        return;
    if (FAILED(device->CreateRenderTargetView(backBuffer.get(), nullptr, targetView.put())))
        targetView.reset();
}

void runFrame(IDXGISwapChain* chain) {
    if (!initialised && !setUpFirstFrame(chain)) return;
    if (!targetView) createTargetView(chain);

    const bool visible = visibleFlag.load();
    beginCursorFrame(visible);
#ifdef QK_TEST_BUILD
    frameStats.beginFrame();
#endif
    ImGui_ImplDX11_NewFrame();
#ifdef QK_TEST_BUILD
    frameStats.win32Begin();
#endif
    ImGui_ImplWin32_NewFrame();
#ifdef QK_TEST_BUILD
    frameStats.win32Done();
#endif
    ImGui::NewFrame();
    if (visible) {
        try {
            drawWindow();
        } catch (const std::exception& error) {
            // Close whatever the window left open so that the frame can still end.
            ImGui::ErrorCheckEndFrameRecover(nullptr);
            spdlog::error("Overlay window failed: {}", error.what());
        }
    } else {
        endInterruptedDrag();
    }
    ImGui::Render();
#ifdef QK_TEST_BUILD
    frameStats.endFrame(visible);
#endif

    ImDrawData* drawData = ImGui::GetDrawData();
    // A hidden window leaves no command list; the picture is the same without the renderer's state save,
    // pipeline set-up and restore, which cost a game frame more than anything else we do.
    if (!targetView || drawData == nullptr || drawData->CmdListsCount == 0) return;
    immediateContext->OMSetRenderTargets(1, targetView.address(), nullptr);
    ImGui_ImplDX11_RenderDrawData(drawData);
}

HRESULT STDMETHODCALLTYPE presentDetour(IDXGISwapChain* chain, UINT syncInterval, UINT flags) noexcept {
    // A test present shows nothing (games use it to ask whether the window is occluded): a UI frame here
    // would advance the UI twice for one picture and draw the window into a back buffer that the next frame
    // shows.
    if ((flags & DXGI_PRESENT_TEST) != 0) return realPresent(chain, syncInterval, flags);
    {
        CallInFlight call;
        try {
            if (!tearingDown.load()) runFrame(chain);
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
    return realPresent(chain, syncInterval, flags);
}

HRESULT STDMETHODCALLTYPE resizeBuffersDetour(IDXGISwapChain* chain, UINT bufferCount, UINT width,
                                              UINT height, DXGI_FORMAT format, UINT flags) noexcept {
    {
        CallInFlight call;
        if (!tearingDown.load() && targetView) {
            // The game cannot resize while any view of its back buffer is alive, ours included.
            immediateContext->OMSetRenderTargets(0, nullptr, nullptr);
            targetView.reset();
        }
    }
    return realResizeBuffers(chain, bufferCount, width, height, format, flags);
}

}  // namespace

Overlay::Overlay(ModManager& mods) {
    while (kiero::init(kiero::RenderType::D3D11) != kiero::Status::Success) {
        // The game has not loaded Direct3D 11 yet. A short pause keeps this thread from taking a whole core
        // while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)kiero::bind(kPresentIndex, reinterpret_cast<void**>(&realPresent),
                      reinterpret_cast<void*>(&presentDetour));
    (void)kiero::bind(kResizeBuffersIndex, reinterpret_cast<void**>(&realResizeBuffers),
                      reinterpret_cast<void*>(&resizeBuffersDetour));
    spdlog::info("Hooks initialized");
    if (modManagerRef == nullptr) modManagerRef = &mods;
    Translations::createHolder();
}

Overlay::~Overlay() {
    // The game window gets its own procedure back first, so no message can reach a UI that is going away.
    windowProcSwap.restore();
    uiReady.store(false);
    tearingDown.store(true);
    // A frame or message the game's threads started before this point may still use the UI; give it time
    // to finish, but never hang the start thread on a game thread that is stuck.
    for (int waited = 0; callsInFlight.load() != 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplDX11_Shutdown();
        ImGui_ImplWin32_Shutdown();
        ImGui::DestroyContext();
    }
    targetView.reset();
    Translations::freeHolder();
    fontHandles.reset();
    immediateContext.reset();
    device.reset();
    kiero::shutdown();
}

}  // namespace qk

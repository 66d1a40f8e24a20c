#pragma once
// The one record the overlay's detours share. The game calls them without any context, so it lives in
// process-wide storage.
#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>

#include "overlay/cursor_feed.h"
#include "overlay/frame_stats.h"
#include "overlay/input/ui_input_queue.h"
#include "overlay/ui/fonts.h"
#include "overlay/ui/mod_window.h"
#include "overlay/window_input.h"
#include "overlay/window_proc_swap.h"
#include "platform/com_ref.h"

namespace qk {

class ModManager;

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);
using ResizeBuffersFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT, UINT, DXGI_FORMAT, UINT);

struct OverlayState {
    /// The list the window shows and edits; set once by the overlay's constructor, never owned.
    ModManager* mods = nullptr;
    /// Created empty during static initialisation, filled by the first frame, freed by the teardown.
    std::unique_ptr<FontHandles> fonts = std::make_unique<FontHandles>();
    /// The game's own Present and ResizeBuffers, filled by the hook binding.
    PresentFn realPresent = nullptr;
    ResizeBuffersFn realResizeBuffers = nullptr;
    /// The game window's own procedure, kept by the swap that the first frame makes.
    WindowProcSwap windowProc{&windowProcDetour};
    /// The game's device and immediate context (first frame), and the view of its back buffer the window is
    /// drawn into (any frame that finds none; dropped before the game resizes its buffers).
    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
    ComRef<ID3D11RenderTargetView> targetView;
    /// The swap chain's output window.
    HWND gameWindow = nullptr;
    /// The first frame's work is done.
    bool initialised = false;
    /// Whether the window is shown. One byte written by the message thread (toggle keys) and the render
    /// thread (close button); the last writer wins.
    std::atomic<bool> visible{false};
    /// The game window's input, queued by its thread and handed to the UI library by the render thread.
    UiInputQueue uiInput;
    /// Whether the UI wanted the mouse in its last frame (render thread): the window's thread then keeps
    /// presses from the game.
    std::atomic<bool> uiWantsMouse{false};
    /// Whether the UI took text (its filter box was being typed into) in its last frame (render thread): the
    /// window's thread then keeps every key from the game.
    std::atomic<bool> uiWantsText{false};
    /// Whether a filter was typed as of the window's last frame (render thread): Escape then goes to the UI,
    /// which empties the filter, instead of hiding the window.
    std::atomic<bool> uiFilterSet{false};

    // The teardown's handshake with the game's threads.
    /// True while the UI context exists: the window procedure queues input for the UI only then.
    std::atomic<bool> uiReady{false};
    /// Set first by the teardown: detours entered from then on only pass the call on.
    std::atomic<bool> tearingDown{false};
    /// Present and ResizeBuffers calls under way, which use the UI and the Direct3D references; the teardown
    /// waits for them to end.
    std::atomic<int> callsInFlight{0};

    /// The mod manager window; made by the overlay's constructor, freed by the teardown.
    std::optional<ModWindow> window;
    /// Where the UI library's Win32 backend learns the cursor position (render thread).
    CursorFeed cursor;
    /// The test build's per-frame CPU time; nothing in the product.
    FrameStats frameStats;
};

extern OverlayState overlayState;

static_assert(std::atomic<bool>::is_always_lock_free, "the visible flag must stay a plain byte");

/// Counts one detour call as under way for its scope.
class CallInFlight {
public:
    CallInFlight() noexcept { overlayState.callsInFlight.fetch_add(1); }
    ~CallInFlight() { overlayState.callsInFlight.fetch_sub(1); }
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
};

}  // namespace qk

#include "kiero/kiero.h"

#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <vector>

#include "hookkit/min_hook.h"
#include "platform/com_ref.h"

namespace kiero {
namespace {

std::array<void*, kMethodCount> methods{};
RenderType boundType = RenderType::None;
// True when init() had to start the hooking kit itself (no file hooks started it first); shutdown()
// then ends it again.
bool ownsHookKit = false;
std::vector<void*> boundTargets;

/// A hidden window of a private class, alive only while the tables are read.
class TempWindow {
public:
    TempWindow() noexcept {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = kClassName;
        registered_ = RegisterClassExW(&cls) != 0;
        if (!registered_) return;
        window_ = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                  cls.hInstance, nullptr);
    }
    ~TempWindow() {
        if (window_ != nullptr) DestroyWindow(window_);
        if (registered_) UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
    }
    TempWindow(const TempWindow&) = delete;
    TempWindow& operator=(const TempWindow&) = delete;
    HWND get() const noexcept { return window_; }

private:
    static constexpr const wchar_t* kClassName = L"QuendaKitMethodProbe";
    bool registered_ = false;
    HWND window_ = nullptr;
};

void copyTable(void* object, int count, int offset) noexcept {
    // The first pointer-sized field of a COM object is its method table.
    void* const* table = *static_cast<void* const* const*>(object);
    std::memcpy(methods.data() + offset, table, sizeof(void*) * static_cast<std::size_t>(count));
}

Status readD3D11Tables() noexcept {
    HMODULE d3d11 = GetModuleHandleW(L"d3d11.dll");
    if (d3d11 == nullptr) return Status::ModuleNotFoundError;
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
        reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDeviceAndSwapChain")));
    if (create == nullptr) return Status::UnknownError;

    TempWindow window;
    if (window.get() == nullptr) return Status::UnknownError;
    DXGI_SWAP_CHAIN_DESC desc{};
    // One buffer: Wine warns about more, and the table is the same.
    desc.BufferCount = 1;
    desc.BufferDesc.Width = 100;
    desc.BufferDesc.Height = 100;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.RefreshRate = {60, 1};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.OutputWindow = window.get();
    desc.SampleDesc.Count = 1;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                        D3D_FEATURE_LEVEL_10_0};
    qk::ComRef<IDXGISwapChain> swapChain;
    qk::ComRef<ID3D11Device> device;
    qk::ComRef<ID3D11DeviceContext> context;
    const HRESULT hr = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 3, D3D11_SDK_VERSION,
                              &desc, swapChain.put(), device.put(), nullptr, context.put());
    if (FAILED(hr) || !swapChain || !device || !context) return Status::UnknownError;
    copyTable(swapChain.get(), kSwapChainMethods, 0);
    copyTable(device.get(), kDeviceMethods, kSwapChainMethods);
    copyTable(context.get(), kContextMethods, kSwapChainMethods + kDeviceMethods);
    return Status::Success;
}

}  // namespace

Status init(RenderType type) noexcept {
    if (boundType != RenderType::None) return Status::AlreadyInitializedError;
    if (type != RenderType::D3D11) return Status::NotSupportedError;
    const Status status = readD3D11Tables();
    if (status != Status::Success) return status;
    const MH_STATUS kit = MH_Initialize();
    if (kit != MH_OK && kit != MH_ERROR_ALREADY_INITIALIZED) {
        methods.fill(nullptr);
        return Status::UnknownError;
    }
    ownsHookKit = kit == MH_OK;
    boundType = type;
    return Status::Success;
}

Status bind(std::uint16_t index, void** original, void* detour) noexcept {
    if (boundType == RenderType::None) return Status::NotInitializedError;
    if (index >= kMethodCount || original == nullptr || detour == nullptr) return Status::UnknownError;
    void* target = methods[index];
    if (MH_CreateHook(target, detour, original) != MH_OK) return Status::UnknownError;
    if (MH_EnableHook(target) != MH_OK) {
        MH_RemoveHook(target);
        return Status::UnknownError;
    }
    try {
        boundTargets.push_back(target);
    } catch (...) {
        // Only the bookkeeping for shutdown() is lost; the hook works, and shutdown disables every hook
        // anyway.
    }
    return Status::Success;
}

void shutdown() noexcept {
    if (boundType == RenderType::None) return;
    MH_DisableHook(MH_ALL_HOOKS);
    for (void* target : boundTargets) MH_RemoveHook(target);
    boundTargets.clear();
    if (ownsHookKit) MH_Uninitialize();
    ownsHookKit = false;
    methods.fill(nullptr);
    boundType = RenderType::None;
}

void* methodAddress(std::uint16_t index) noexcept {
    if (boundType == RenderType::None || index >= kMethodCount) return nullptr;
    return methods[index];
}

RenderType renderType() noexcept {
    return boundType;
}

}  // namespace kiero

// The method finder against Wine's real Direct3D 11: the table it reads is the one live objects use, and a
// bound method sends every object's calls through the detour until shutdown.
#include "kiero/kiero.h"

#include <d3d11.h>
#include <gtest/gtest.h>
#include <windows.h>

namespace {

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT);
using ResizeFn = HRESULT(STDMETHODCALLTYPE*)(IDXGISwapChain*, UINT, UINT, UINT, DXGI_FORMAT, UINT);

PresentFn realPresent = nullptr;
ResizeFn realResize = nullptr;
int presentCalls = 0;
int resizeCalls = 0;
UINT lastSyncInterval = 99;
UINT lastWidth = 0;

HRESULT STDMETHODCALLTYPE countingPresent(IDXGISwapChain* chain, UINT sync, UINT flags) {
    ++presentCalls;
    lastSyncInterval = sync;
    return realPresent(chain, sync, flags);
}

HRESULT STDMETHODCALLTYPE countingResize(IDXGISwapChain* chain, UINT count, UINT width, UINT height,
                                         DXGI_FORMAT format, UINT flags) {
    ++resizeCalls;
    lastWidth = width;
    return realResize(chain, count, width, height, format, flags);
}

/// A visible window with its own device and swap chain, as a game would have.
struct GameChain {
    HWND window = nullptr;
    IDXGISwapChain* chain = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;

    GameChain() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = DefWindowProcW;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"KieroTestGame";
        RegisterClassExW(&cls);
        window = CreateWindowExW(0, cls.lpszClassName, L"game", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320,
                                 240, nullptr, nullptr, cls.hInstance, nullptr);
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferCount = 1;
        desc.BufferDesc.Width = 320;
        desc.BufferDesc.Height = 240;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.OutputWindow = window;
        desc.SampleDesc.Count = 1;
        desc.Windowed = TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
        D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                      D3D11_SDK_VERSION, &desc, &chain, &device, nullptr, &context);
    }
    ~GameChain() {
        if (context) context->Release();
        if (device) device->Release();
        if (chain) chain->Release();
        if (window) DestroyWindow(window);
    }
};

void* const* tableOf(void* object) {
    return *static_cast<void* const* const*>(object);
}

TEST(Kiero, ReadsTheTablesThatLiveObjectsUseInInterfaceOrder) {
    GameChain game;
    ASSERT_NE(game.chain, nullptr);
    EXPECT_EQ(kiero::methodAddress(8), nullptr);
    ASSERT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::Success);
    EXPECT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::AlreadyInitializedError);
    EXPECT_EQ(kiero::renderType(), kiero::RenderType::D3D11);

    for (int i = 0; i < kiero::kSwapChainMethods; ++i)
        EXPECT_EQ(kiero::methodAddress(i), tableOf(game.chain)[i]) << "swap chain method " << i;
    for (int i = 0; i < kiero::kDeviceMethods; ++i)
        EXPECT_EQ(kiero::methodAddress(kiero::kSwapChainMethods + i), tableOf(game.device)[i])
            << "device " << i;
    for (int i = 0; i < kiero::kContextMethods; ++i)
        EXPECT_EQ(kiero::methodAddress(kiero::kSwapChainMethods + kiero::kDeviceMethods + i),
                  tableOf(game.context)[i])
            << "context " << i;
    EXPECT_EQ(kiero::methodAddress(kiero::kMethodCount), nullptr);

    kiero::shutdown();
    EXPECT_EQ(kiero::methodAddress(8), nullptr);
    EXPECT_EQ(kiero::renderType(), kiero::RenderType::None);
}

TEST(Kiero, BoundMethodsRunTheDetourFirstUntilShutdown) {
    GameChain game;
    ASSERT_NE(game.chain, nullptr);
    EXPECT_EQ(
        kiero::bind(8, reinterpret_cast<void**>(&realPresent), reinterpret_cast<void*>(&countingPresent)),
        kiero::Status::NotInitializedError);
    ASSERT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::Success);
    ASSERT_EQ(
        kiero::bind(8, reinterpret_cast<void**>(&realPresent), reinterpret_cast<void*>(&countingPresent)),
        kiero::Status::Success);
    ASSERT_EQ(
        kiero::bind(13, reinterpret_cast<void**>(&realResize), reinterpret_cast<void*>(&countingResize)),
        kiero::Status::Success);
    EXPECT_EQ(
        kiero::bind(8, reinterpret_cast<void**>(&realPresent), reinterpret_cast<void*>(&countingPresent)),
        kiero::Status::UnknownError)
        << "a method can be bound once";

    EXPECT_EQ(game.chain->Present(1, 0), S_OK);
    EXPECT_EQ(game.chain->Present(0, 0), S_OK);
    EXPECT_EQ(presentCalls, 2);
    EXPECT_EQ(lastSyncInterval, 0u);
    EXPECT_EQ(game.chain->ResizeBuffers(0, 200, 100, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    EXPECT_EQ(resizeCalls, 1);
    EXPECT_EQ(lastWidth, 200u);
    DXGI_SWAP_CHAIN_DESC desc{};
    game.chain->GetDesc(&desc);
    EXPECT_EQ(desc.BufferDesc.Width, 200u) << "the real ResizeBuffers ran";

    kiero::shutdown();
    EXPECT_EQ(game.chain->Present(0, 0), S_OK);
    EXPECT_EQ(game.chain->ResizeBuffers(0, 320, 240, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    EXPECT_EQ(presentCalls, 2);
    EXPECT_EQ(resizeCalls, 1);

    // The tables can be read and bound again after a shutdown.
    ASSERT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::Success);
    ASSERT_EQ(
        kiero::bind(8, reinterpret_cast<void**>(&realPresent), reinterpret_cast<void*>(&countingPresent)),
        kiero::Status::Success);
    EXPECT_EQ(game.chain->Present(0, 0), S_OK);
    EXPECT_EQ(presentCalls, 3);
    kiero::shutdown();
}

TEST(Kiero, RefusesOtherRenderTypes) {
    EXPECT_EQ(kiero::init(kiero::RenderType::None), kiero::Status::NotSupportedError);
    EXPECT_EQ(kiero::renderType(), kiero::RenderType::None);
}

}  // namespace

#pragma once
// The swap chain's Present and ResizeBuffers as the overlay hooks them: the first frame's set-up, one UI
// frame per presented picture, and the render-target view let go before the game resizes its buffers.
#include <d3d11.h>
#include <dxgi.h>

#include <cstdint>

namespace qk {

/// Method indexes of Present and ResizeBuffers in the hook kit's table.
inline constexpr std::uint16_t kPresentIndex = 8;
inline constexpr std::uint16_t kResizeBuffersIndex = 13;

HRESULT STDMETHODCALLTYPE presentDetour(IDXGISwapChain* chain, UINT syncInterval, UINT flags) noexcept;
HRESULT STDMETHODCALLTYPE resizeBuffersDetour(IDXGISwapChain* chain, UINT bufferCount, UINT width,
                                              UINT height, DXGI_FORMAT format, UINT flags) noexcept;

}  // namespace qk

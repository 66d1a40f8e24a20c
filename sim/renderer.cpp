#include "sim/renderer.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "sim/png_writer.h"

namespace sim {
namespace {
template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}
// The game's own picture: a flat colour, so that anything an overlay draws
// stands out in a screenshot.
constexpr float kClearColour[4] = {0.10f, 0.30f, 0.20f, 1.0f};
}  // namespace

Renderer::~Renderer() {
    stop();
    release(targetView_);
    release(swapChain_);
    release(context_);
    release(device_);
}

bool Renderer::create(HWND window, int width, int height) {
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferCount = 1;  // Wine warns about more, and one keeps read-back simple
    desc.BufferDesc.Width = static_cast<UINT>(width);
    desc.BufferDesc.Height = static_cast<UINT>(height);
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.OutputWindow = window;
    desc.SampleDesc.Count = 1;
    desc.Windowed = TRUE;
    // The sequential model keeps the back buffer's content after Present, so a
    // screenshot shows exactly what was presented, overlay included.
    desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    HRESULT hr =
        D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2,
                                      D3D11_SDK_VERSION, &desc, &swapChain_, &device_, nullptr, &context_);
    return SUCCEEDED(hr) && createTargetView();
}

bool Renderer::createTargetView() {
    ID3D11Texture2D* backBuffer = nullptr;
    if (FAILED(swapChain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer))))
        return false;
    const HRESULT hr = device_->CreateRenderTargetView(backBuffer, nullptr, &targetView_);
    backBuffer->Release();
    return SUCCEEDED(hr);
}

void Renderer::start(int fps) {
    running_ = true;
    stopped_ = false;
    thread_ = std::thread([this, fps] { loop(fps); });
}

void Renderer::requestStop() {
    running_ = false;
    changed_.notify_all();
}

void Renderer::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

void Renderer::drain() {
    if (device_ == nullptr || context_ == nullptr) return;
    D3D11_QUERY_DESC desc{};
    desc.Query = D3D11_QUERY_EVENT;
    ID3D11Query* done = nullptr;
    if (FAILED(device_->CreateQuery(&desc, &done))) return;
    context_->End(done);
    context_->Flush();
    BOOL finished = FALSE;
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (context_->GetData(done, &finished, sizeof finished, 0) == S_FALSE && GetTickCount64() < deadline)
        Sleep(1);
    done->Release();
}

bool Renderer::waitFrames(std::uint64_t count, DWORD timeoutMs) {
    const std::uint64_t target = frames_.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames_.load() < target) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(1);
    }
    return true;
}

HRESULT Renderer::resize(int width, int height) {
    std::unique_lock lock(mutex_);
    resizeWidth_ = width;
    resizeHeight_ = height;
    resizeWanted_ = true;
    changed_.wait(lock, [&] { return !resizeWanted_ || !running_; });
    return resizeResult_;
}

HRESULT Renderer::presentTest(long& changedPixels) {
    std::unique_lock lock(mutex_);
    testPresentWanted_ = true;
    testPresentResult_ = E_ABORT;
    changed_.wait(lock, [&] { return !testPresentWanted_ || !running_; });
    changedPixels = testPresentChanged_;
    return testPresentResult_;
}

bool Renderer::screenshot(const std::wstring& path, int& width, int& height) {
    std::unique_lock lock(mutex_);
    shotPath_ = path;
    shotWanted_ = true;
    changed_.wait(lock, [&] { return !shotWanted_ || !running_; });
    width = shotWidth_;
    height = shotHeight_;
    return shotOk_;
}

bool Renderer::readBackBuffer(
    const std::function<void(const std::uint8_t* rows, int width, int height, int pitch)>& use) {
    ID3D11Texture2D* backBuffer = nullptr;
    if (FAILED(swapChain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer))))
        return false;
    D3D11_TEXTURE2D_DESC desc{};
    backBuffer->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    bool read = false;
    if (SUCCEEDED(device_->CreateTexture2D(&desc, nullptr, &staging))) {
        context_->CopyResource(staging, backBuffer);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (SUCCEEDED(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            use(static_cast<const std::uint8_t*>(mapped.pData), static_cast<int>(desc.Width),
                static_cast<int>(desc.Height), static_cast<int>(mapped.RowPitch));
            read = true;
            context_->Unmap(staging, 0);
        }
        staging->Release();
    }
    backBuffer->Release();
    return read;
}

void Renderer::captureBackBuffer() {
    shotOk_ = false;
    readBackBuffer([this](const std::uint8_t* rows, int width, int height, int pitch) {
        shotWidth_ = width;
        shotHeight_ = height;
        shotOk_ = writePng(shotPath_, rows, width, height, pitch);
    });
}

void Renderer::runPresentTest() {
    if (targetView_ != nullptr) {
        context_->OMSetRenderTargets(1, &targetView_, nullptr);
        context_->ClearRenderTargetView(targetView_, kClearColour);
    }
    testPresentResult_ = swapChain_->Present(0, DXGI_PRESENT_TEST);
    testPresentChanged_ = -1;
    readBackBuffer([this](const std::uint8_t* rows, int width, int height, int pitch) {
        int clear[3];
        for (int c = 0; c < 3; ++c) clear[c] = static_cast<int>(kClearColour[c] * 255.0f + 0.5f);
        long changed = 0;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* pixel = rows + static_cast<std::ptrdiff_t>(y) * pitch;
            for (int x = 0; x < width; ++x, pixel += 4) {
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(pixel[c] - clear[c]) > 3) {
                        ++changed;
                        break;
                    }
                }
            }
        }
        testPresentChanged_ = changed;
    });
}

void Renderer::startFrameTimes() {
    {
        std::lock_guard lock(mutex_);
        frameTimes_.clear();
        frameTimes_.reserve(1 << 16);
    }
    timingFrames_.store(true);
}

std::vector<double> Renderer::stopFrameTimes() {
    timingFrames_.store(false);
    std::lock_guard lock(mutex_);
    return std::move(frameTimes_);
}

void Renderer::loop(int fps) {
    using Clock = std::chrono::steady_clock;
    const auto period = fps > 0 ? std::chrono::nanoseconds(1'000'000'000 / fps) : std::chrono::nanoseconds(0);
    auto next = Clock::now();
    auto lastPresent = Clock::now();
    while (running_) {
        {
            std::lock_guard lock(mutex_);
            if (resizeWanted_) {
                // As a game does: let go of every view of the old buffers first.
                context_->OMSetRenderTargets(0, nullptr, nullptr);
                release(targetView_);
                resizeResult_ =
                    swapChain_->ResizeBuffers(0, static_cast<UINT>(resizeWidth_),
                                              static_cast<UINT>(resizeHeight_), DXGI_FORMAT_UNKNOWN, 0);
                createTargetView();
                resizeWanted_ = false;
                changed_.notify_all();
            }
        }
        if (targetView_ != nullptr) {
            context_->OMSetRenderTargets(1, &targetView_, nullptr);
            context_->ClearRenderTargetView(targetView_, kClearColour);
        }
        swapChain_->Present(0, 0);
        frames_.fetch_add(1);
        const auto presented = Clock::now();
        if (timingFrames_.load()) {
            std::lock_guard lock(mutex_);
            frameTimes_.push_back(std::chrono::duration<double, std::milli>(presented - lastPresent).count());
        }
        lastPresent = presented;
        {
            std::lock_guard lock(mutex_);
            if (shotWanted_) {
                captureBackBuffer();
                shotWanted_ = false;
                changed_.notify_all();
            }
            // After the screenshot: the test present leaves the back buffer without the frame's picture.
            if (testPresentWanted_) {
                runPresentTest();
                testPresentWanted_ = false;
                changed_.notify_all();
            }
        }
        if (period.count() > 0) {
            next += period;
            const auto now = Clock::now();
            if (next > now) {
                std::this_thread::sleep_for(next - now);
            } else {
                next = now;
            }
        }
    }
    changed_.notify_all();
    stopped_ = true;
}

}  // namespace sim

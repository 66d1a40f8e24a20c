#pragma once
// The game's Direct3D 11 swap chain, presented on a render thread of its own.
#include <d3d11.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class Renderer {
public:
    ~Renderer();
    /// Creates the device and the swap chain for the window (any thread).
    bool create(HWND window, int width, int height);
    /// Starts presenting; fps 0 means as fast as possible.
    void start(int fps);
    /// Asks the render thread to end without waiting for it.
    void requestStop();
    /// True once the render thread has left its loop.
    bool stopped() const { return stopped_.load(); }
    void stop();
    /// After stop(): waits until the device has carried out every command given to it, so that no thread of
    /// the driver is still at work when the process ends.
    void drain();

    std::uint64_t frames() const { return frames_.load(); }
    /// Waits until `count` more frames have been presented.
    bool waitFrames(std::uint64_t count, DWORD timeoutMs = 60000);

    /// ResizeBuffers on the render thread; returns its result.
    HRESULT resize(int width, int height);
    /// Writes the back buffer, as presented, to a PNG file; false on failure.
    bool screenshot(const std::wstring& path, int& width, int& height);
    /// On the render thread, between two frames: clears the back buffer to the game's picture, calls Present
    /// with DXGI_PRESENT_TEST (which shows nothing) and counts the back buffer's pixels that are no longer
    /// the game's picture (-1 when it cannot be read). Returns Present's result.
    HRESULT presentTest(long& changedPixels);

    /// Starts noting the time from each Present's return to the next one's (the game's frame time).
    void startFrameTimes();
    /// Stops noting and returns the frame times noted, in milliseconds.
    std::vector<double> stopFrameTimes();

private:
    void loop(int fps);
    bool createTargetView();
    void captureBackBuffer();
    void runPresentTest();
    /// Maps a staging copy of the back buffer and hands its rows to `use`; false when it cannot be read.
    bool readBackBuffer(
        const std::function<void(const std::uint8_t* rows, int width, int height, int pitch)>& use);

    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    IDXGISwapChain* swapChain_ = nullptr;
    ID3D11RenderTargetView* targetView_ = nullptr;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> timingFrames_{false};
    std::vector<double> frameTimes_;  // under mutex_

    // Requests handed to the render thread, answered under the same mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool resizeWanted_ = false;
    int resizeWidth_ = 0, resizeHeight_ = 0;
    HRESULT resizeResult_ = S_OK;
    bool shotWanted_ = false;
    std::wstring shotPath_;
    bool shotOk_ = false;
    int shotWidth_ = 0, shotHeight_ = 0;
    bool testPresentWanted_ = false;
    HRESULT testPresentResult_ = S_OK;
    long testPresentChanged_ = -1;
};

}  // namespace sim

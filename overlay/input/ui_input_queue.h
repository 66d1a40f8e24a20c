#pragma once
// The game window's input on its way to the UI library. The window's thread only queues what it sees; the
// render thread, which runs the UI frames, hands it to the UI library before each frame. So the UI library is
// touched by one thread only, whichever threads the game gives its window and its frames.
#include <imgui.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qk {

enum class UiInputKind : std::uint8_t {
    Key,          // code: virtual key; down; sides: for Ctrl, Shift and Alt, which of their two keys are down
    Character,    // code: one UTF-16 unit
    PointerMove,  // x, y: client position
    PointerLeave,  // the pointer left the window: its position is unknown until the next move
    Button,        // code: 0 left, 1 right, 2 middle, 3 and 4 the side buttons; down
    Wheel,         // x: notches, positive away from the player; code 1: the horizontal wheel
    Focus,         // down: the window gained the keyboard focus
    ReleaseAll,    // the window was hidden: every key and button the UI holds down is let go
};

/// Bits of UiInputEvent::sides.
inline constexpr std::uint8_t kLeftSideDown = 1;
inline constexpr std::uint8_t kRightSideDown = 2;

struct UiInputEvent {
    UiInputKind kind = UiInputKind::Key;
    bool down = false;
    std::uint8_t sides = 0;
    std::uint16_t code = 0;
    float x = 0.0f;
    float y = 0.0f;
};

/// A bounded queue from the game window's thread (the one producer: Windows calls a window's procedure only
/// on the thread that made the window) to the render thread (the one consumer), with no lock and no
/// allocation. When it is full an event is dropped and the next frame lets go of every key and button, so
/// that nothing stays held for a release that was lost; it fills only when frames stop while input goes on.
class UiInputQueue {
public:
    static constexpr std::size_t kCapacity = 512;
    /// A frame that finds more events queued than this hands them all over: spreading a long backlog over
    /// frames would make the UI lag ever further behind input that comes faster than frames.
    static constexpr std::size_t kSpreadLimit = 64;

    /// Window thread. False when the queue is full and the event was dropped.
    bool push(const UiInputEvent& event) noexcept;

    /// Render thread, before the frame's NewFrame: hands the queued events to `io` in order. As the UI
    /// library's later releases do, an event that would undo one already handed over in this frame waits for
    /// the next frame (a button's release after its press, a key's after its press, a move after a press), so
    /// a click whose press and release arrive between two frames is still a click, at the place it was made.
    /// Up to kSpreadLimit queued events are spread so. Returns how many events were handed over.
    int feed(ImGuiIO& io) noexcept;

    /// Render thread, after the platform backend's NewFrame: the newest pointer position the queue brought,
    /// which replaces the backend's own guess. Nothing when no move has come since the pointer left or the
    /// window was hidden.
    void placePointer(ImGuiIO& io) const noexcept;
    /// Render thread: whether the queue knows where the pointer is (then the backend needs not ask the
    /// system).
    [[nodiscard]] bool pointerKnown() const noexcept { return pointerKnown_; }

private:
    struct Handed;
    static bool mustWait(const UiInputEvent& event, const Handed& handed) noexcept;
    void apply(const UiInputEvent& event, ImGuiIO& io, Handed& handed) noexcept;
    static void releaseAll(ImGuiIO& io) noexcept;

    std::array<UiInputEvent, kCapacity> slots_{};
    // Counts of events ever pushed and taken; a slot is the count modulo the capacity.
    alignas(64) std::atomic<std::size_t> pushed_{0};
    alignas(64) std::atomic<std::size_t> taken_{0};
    std::atomic<bool> dropped_{false};
    // Render thread only.
    bool pointerKnown_ = false;
    ImVec2 pointer_{};
};

}  // namespace qk

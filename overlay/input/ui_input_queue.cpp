#include "overlay/input/ui_input_queue.h"

#include <bitset>

namespace qk {
namespace {

// Windows' virtual keys, by which the UI library's Win32 backend maps its keys: Shift, Ctrl and Alt, then
// the left and right key of each.
constexpr std::uint16_t kShift = 0x10, kControl = 0x11, kAlt = 0x12;
constexpr std::uint16_t kLeftShift = 0xA0, kRightShift = 0xA1, kLeftControl = 0xA2, kRightControl = 0xA3,
                        kLeftAlt = 0xA4, kRightAlt = 0xA5;
constexpr int kButtons = 5;

/// Sets the left and right key of a modifier and returns whether either is down.
bool setSides(ImGuiIO& io, std::uint16_t left, std::uint16_t right, std::uint8_t sides) noexcept {
    io.KeysDown[left] = (sides & kLeftSideDown) != 0;
    io.KeysDown[right] = (sides & kRightSideDown) != 0;
    return io.KeysDown[left] || io.KeysDown[right];
}

}  // namespace

/// What one feed has handed over so far.
struct UiInputQueue::Handed {
    unsigned buttons = 0;  // bit per button
    std::bitset<512> keys;
    bool focusChanged = false;
};

bool UiInputQueue::push(const UiInputEvent& event) noexcept {
    const std::size_t pushed = pushed_.load(std::memory_order_relaxed);
    if (pushed - taken_.load(std::memory_order_acquire) >= kCapacity) {
        dropped_.store(true, std::memory_order_release);
        return false;
    }
    slots_[pushed % kCapacity] = event;
    pushed_.store(pushed + 1, std::memory_order_release);
    return true;
}

bool UiInputQueue::mustWait(const UiInputEvent& event, const Handed& handed) noexcept {
    // Only what the UI library would lose waits: it samples buttons and keys once a frame. Anything more
    // makes the UI late, and the window's thread keeps clicks from the game by what the UI last wanted.
    switch (event.kind) {
        case UiInputKind::PointerMove:
        case UiInputKind::PointerLeave:
            // A press lands where it was made, not where the pointer went after it.
            return handed.buttons != 0;
        case UiInputKind::Button:
            return (handed.buttons & (1u << event.code)) != 0;
        case UiInputKind::Key:
            // A focus loss clears the keys at the next NewFrame: a key after it must not be cleared with
            // them.
            return handed.keys.test(event.code) || handed.focusChanged;
        case UiInputKind::Focus:
            // The UI library keeps only the last focus event of a frame: a loss and a gain in one frame would
            // leave the keys held during the loss down.
            return handed.focusChanged;
        case UiInputKind::Character:
        case UiInputKind::Wheel:
        case UiInputKind::ReleaseAll:
            return false;
    }
    return false;
}

void UiInputQueue::apply(const UiInputEvent& event, ImGuiIO& io, Handed& handed) noexcept {
    switch (event.kind) {
        case UiInputKind::Key:
            if (event.code >= handed.keys.size()) return;
            io.KeysDown[event.code] = event.down;
            if (event.code == kControl) io.KeyCtrl = setSides(io, kLeftControl, kRightControl, event.sides);
            if (event.code == kShift) io.KeyShift = setSides(io, kLeftShift, kRightShift, event.sides);
            if (event.code == kAlt) io.KeyAlt = setSides(io, kLeftAlt, kRightAlt, event.sides);
            handed.keys.set(event.code);
            return;
        case UiInputKind::Character:
            if (event.code != 0) io.AddInputCharacterUTF16(event.code);
            return;
        case UiInputKind::PointerMove:
            pointerKnown_ = true;
            pointer_ = ImVec2(event.x, event.y);
            return;
        case UiInputKind::PointerLeave:
            pointerKnown_ = false;
            return;
        case UiInputKind::Button:
            if (event.code >= kButtons) return;
            io.MouseDown[event.code] = event.down;
            handed.buttons |= 1u << event.code;
            return;
        case UiInputKind::Wheel:
            (event.code == 1 ? io.MouseWheelH : io.MouseWheel) += event.x;
            return;
        case UiInputKind::Focus:
            io.AddFocusEvent(event.down);
            handed.focusChanged = true;
            return;
        case UiInputKind::ReleaseAll:
            releaseAll(io);
            pointerKnown_ = false;
            handed.buttons = (1u << kButtons) - 1;
            return;
    }
}

void UiInputQueue::releaseAll(ImGuiIO& io) noexcept {
    for (bool& down : io.MouseDown) down = false;
    for (bool& down : io.KeysDown) down = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

int UiInputQueue::feed(ImGuiIO& io) noexcept {
    // Once an event was dropped the UI's picture of what is held is wrong: everything queued is handed over
    // at once, and then every key and button is let go.
    const bool dropped = dropped_.exchange(false, std::memory_order_acquire);
    std::size_t taken = taken_.load(std::memory_order_relaxed);
    const std::size_t pushed = pushed_.load(std::memory_order_acquire);
    const bool spread = !dropped && pushed - taken <= kSpreadLimit;
    Handed handed;
    int count = 0;
    for (; taken != pushed; ++taken, ++count) {
        const UiInputEvent& event = slots_[taken % kCapacity];
        if (spread && mustWait(event, handed)) break;
        apply(event, io, handed);
    }
    taken_.store(taken, std::memory_order_release);
    if (dropped) releaseAll(io);
    return count;
}

void UiInputQueue::placePointer(ImGuiIO& io) const noexcept {
    if (pointerKnown_) io.MousePos = pointer_;
}

}  // namespace qk

#include "overlay/input/ui_input_queue.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qk {
namespace {

constexpr std::uint16_t kKeyA = 'A';
constexpr std::uint16_t kKeyB = 'B';

UiInputEvent key(std::uint16_t code, bool down) {
    return {UiInputKind::Key, down, 0, code};
}
UiInputEvent character(char16_t unit) {
    return {UiInputKind::Character, false, 0, static_cast<std::uint16_t>(unit)};
}
UiInputEvent button(bool down) {
    return {UiInputKind::Button, down, 0, 0};
}
UiInputEvent move(float x, float y) {
    return {UiInputKind::PointerMove, false, 0, 0, x, y};
}
UiInputEvent wheel(float notches) {
    return {UiInputKind::Wheel, false, 0, 0, notches};
}
UiInputEvent focus(bool gained) {
    return {UiInputKind::Focus, gained};
}
const UiInputEvent kLeave{UiInputKind::PointerLeave};
const UiInputEvent kReleaseAll{UiInputKind::ReleaseAll};

/// A headless UI context whose frames take their input only from a queue, as the overlay's render thread
/// does.
class QueuedFrames {
public:
    QueuedFrames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
    }
    ~QueuedFrames() { ImGui::DestroyContext(); }
    QueuedFrames(const QueuedFrames&) = delete;
    QueuedFrames& operator=(const QueuedFrames&) = delete;

    /// One frame as the render thread runs it; what the UI saw in it.
    std::string frame() {
        ImGuiIO& io = ImGui::GetIO();
        queue.feed(io);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // the backend's answer when it asks the system nothing
        queue.placePointer(io);
        ImGui::NewFrame();
        std::string seen;
        if (ImGui::IsMousePosValid())
            seen += "at " + std::to_string(static_cast<int>(io.MousePos.x)) + "," +
                    std::to_string(static_cast<int>(io.MousePos.y)) + " ";
        if (ImGui::IsMouseClicked(0)) seen += "press ";
        if (ImGui::IsMouseReleased(0)) seen += "release ";
        if (io.MouseWheel != 0.0f) seen += "wheel " + std::to_string(static_cast<int>(io.MouseWheel)) + " ";
        for (std::uint16_t k : {kKeyA, kKeyB})
            if (io.KeysDown[k]) seen += std::string("key ") + static_cast<char>(k) + " ";
        for (ImWchar c : io.InputQueueCharacters) seen += std::string("char ") + static_cast<char>(c) + " ";
        if (io.KeyCtrl) seen += "ctrl ";
        ImGui::Render();
        if (!seen.empty()) seen.pop_back();
        return seen;
    }
    std::vector<std::string> frames(int count) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) seen.push_back(frame());
        return seen;
    }

    UiInputQueue queue;
};

TEST(UiInputQueueTest, EventsReachTheUiInOrderAndWhatOneFrameWouldLoseWaitsForTheNext) {
    struct Case {
        const char* what;
        std::vector<UiInputEvent> events;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"a press, a move and a release that came between two frames: the press where it was made",
         {move(10, 20), button(true), move(30, 40), button(false)},
         {"at 10,20 press", "at 30,40 release", "at 30,40"}},
        {"moves alone: the newest place, in one frame",
         {move(1, 1), move(2, 2), move(3, 3)},
         {"at 3,3", "at 3,3"}},
        {"a key with its character, then its release",
         {key(kKeyA, true), character(u'a'), key(kKeyA, false)},
         {"key A char a", ""}},
        {"characters typed together arrive together",
         {character(u'x'), character(u'y'), character(u'z')},
         {"char x char y char z", ""}},
        {"wheel turns add up", {wheel(1), wheel(2), move(5, 5)}, {"at 5,5 wheel 3", "at 5,5"}},
        {"a focus loss clears the keys held before it; a key pressed after the regain stays down",
         {key(kKeyA, true), focus(false), focus(true), key(kKeyB, true)},
         {"", "", "key B"}},
        {"the pointer leaving makes its place unknown (the backend then asks the system)",
         {move(7, 8), button(true), kLeave},
         {"at 7,8 press", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QueuedFrames ui;
        for (const UiInputEvent& event : c.events) ASSERT_TRUE(ui.queue.push(event));
        EXPECT_EQ(ui.frames(static_cast<int>(c.frames.size())), c.frames);
    }
}

TEST(UiInputQueueTest, ABacklogLongerThanTheSpreadLimitIsHandedOverInOneFrame) {
    QueuedFrames ui;
    ASSERT_TRUE(ui.queue.push(move(9, 9)));
    for (std::size_t i = 0; i < UiInputQueue::kSpreadLimit; ++i)
        ASSERT_TRUE(ui.queue.push(button(i % 2 == 0)));
    // Input faster than frames: the newest state at once, not one press a frame ever further behind.
    EXPECT_EQ(ui.queue.feed(ImGui::GetIO()), static_cast<int>(UiInputQueue::kSpreadLimit) + 1);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    EXPECT_EQ(ui.frame(), "at 9,9");
    // A short queue is spread again.
    for (const UiInputEvent& event : {button(true), button(false)}) ASSERT_TRUE(ui.queue.push(event));
    EXPECT_EQ(ui.frames(2), (std::vector<std::string>{"at 9,9 press", "at 9,9 release"}));
}

TEST(UiInputQueueTest, HidingLetsGoOfWhatIsHeldAndForgetsThePointer) {
    QueuedFrames ui;
    for (const UiInputEvent& event : {move(4, 4), button(true), key(kKeyA, true)}) ui.queue.push(event);
    EXPECT_EQ(ui.frame(), "at 4,4 press key A");
    ui.queue.push(kReleaseAll);
    EXPECT_EQ(ui.frame(), "release");
    EXPECT_FALSE(ui.queue.pointerKnown());
}

TEST(UiInputQueueTest, ModifierKeysSetBothSidesAndTheMergedFlag) {
    QueuedFrames ui;
    constexpr std::uint16_t kControl = 0x11, kLeftControl = 0xA2, kRightControl = 0xA3;
    ui.queue.push({UiInputKind::Key, true, kRightSideDown, kControl});
    EXPECT_EQ(ui.frame(), "ctrl");
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_FALSE(io.KeysDown[kLeftControl]);
    EXPECT_TRUE(io.KeysDown[kRightControl]);
    ui.queue.push({UiInputKind::Key, false, 0, kControl});
    EXPECT_EQ(ui.frame(), "");
    EXPECT_FALSE(io.KeysDown[kRightControl]);
}

TEST(UiInputQueueTest, AFullQueueDropsTheNewestAndTheNextFrameLetsGoOfEverythingHeld) {
    QueuedFrames ui;
    ASSERT_TRUE(ui.queue.push(move(1, 1)));
    ASSERT_TRUE(ui.queue.push(button(true)));
    ASSERT_TRUE(ui.queue.push(key(kKeyA, true)));
    std::size_t accepted = 3;
    while (ui.queue.push(character(u'q'))) ++accepted;
    EXPECT_EQ(accepted, UiInputQueue::kCapacity);
    // The button's release is the event that was lost: without the let-go it would stay down for good.
    EXPECT_FALSE(ui.queue.push(button(false)));
    EXPECT_EQ(ui.queue.feed(ImGui::GetIO()), static_cast<int>(UiInputQueue::kCapacity));
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(io.KeysDown[kKeyA]);
    EXPECT_EQ(io.InputQueueCharacters.Size, static_cast<int>(UiInputQueue::kCapacity) - 3);
    ui.frame();  // the characters
    // Room again, and no further let-go.
    ASSERT_TRUE(ui.queue.push(button(true)));
    EXPECT_EQ(ui.frame(), "at 1,1 press");
}

TEST(UiInputQueueTest, EventsFromTheWindowThreadArriveWholeAndInOrderWhileFramesRun) {
    QueuedFrames ui;
    constexpr int kEvents = 200000;
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; i < kEvents; ++i) {
            const UiInputEvent event = move(static_cast<float>(i), static_cast<float>(-i));
            while (!ui.queue.push(event)) {
                // A full queue drops the event and lets go at the next frame; this producer waits for room
                // instead, so that the order of every event can be checked.
                std::this_thread::yield();
            }
        }
        done = true;
    });
    ImGuiIO& io = ImGui::GetIO();
    float last = -1.0f;
    bool ordered = true;
    for (;;) {
        const bool finished = done.load();
        // Moves never wait for one another: one feed takes everything queued.
        const int handed = ui.queue.feed(io);
        ui.queue.placePointer(io);
        if (ui.queue.pointerKnown()) {
            ordered = ordered && io.MousePos.x >= last && io.MousePos.y == -io.MousePos.x;
            last = io.MousePos.x;
        }
        if (finished && handed == 0) break;
    }
    window.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(io.MousePos.x, static_cast<float>(kEvents - 1));
}

}  // namespace
}  // namespace qk

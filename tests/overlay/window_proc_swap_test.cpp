// The overlay's window-procedure swap on real windows of both kinds: the window keeps its kind, characters
// reach the window's own procedure whole, a second install changes nothing, and the restore gives back only
// what is still ours.
#include "overlay/window_proc_swap.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

qk::WindowProcSwap* swapUnderTest = nullptr;
int ourCalls = 0;
int ourDepth = 0;
bool ourCallsNested = false;
int gameCalls = 0;
std::vector<WPARAM> gameChars;

constexpr UINT kProbe = WM_APP + 7;

LRESULT CALLBACK ours(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbe || message == WM_CHAR) ++ourCalls;
    // A swap that kept ours as the window's own would come back here without end; stop at the first return.
    if (ourDepth > 0) {
        ourCallsNested = true;
        return 0;
    }
    ++ourDepth;
    const LRESULT result = swapUnderTest->callSaved(window, message, wParam, lParam);
    --ourDepth;
    return result;
}

bool recordGameMessage(UINT message, WPARAM wParam) {
    if (message == kProbe) {
        ++gameCalls;
        return true;
    }
    if (message == WM_CHAR) {
        gameChars.push_back(wParam);
        return true;
    }
    return false;
}

LRESULT CALLBACK gameProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return recordGameMessage(message, wParam) ? 0 : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK gameProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return recordGameMessage(message, wParam) ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK someoneElsesProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowKind {
    const char* name;
    bool unicode;
    // A character the window's kind carries whole: outside every ANSI code page for a Unicode window, inside
    // the usual Western one for an ANSI window (whose messages are bytes of that code page).
    WPARAM character;
};

class WindowProcSwapTest : public ::testing::TestWithParam<WindowKind> {
protected:
    void SetUp() override {
        ourCalls = gameCalls = ourDepth = 0;
        ourCallsNested = false;
        gameChars.clear();
        swapUnderTest = &swap_;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        if (unicode()) {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = gameProcW;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = L"SwapTestUnicode";
            RegisterClassW(&windowClass);
            window_ = CreateWindowW(L"SwapTestUnicode", L"game", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                    nullptr, instance, nullptr);
        } else {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = gameProcA;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = "SwapTestAnsi";
            RegisterClassA(&windowClass);
            window_ = CreateWindowA("SwapTestAnsi", "game", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                    nullptr, instance, nullptr);
        }
        ASSERT_NE(window_, nullptr);
        ASSERT_EQ(IsWindowUnicode(window_) != FALSE, unicode());
    }
    void TearDown() override {
        swap_.restore();
        DestroyWindow(window_);
    }

    bool unicode() const { return GetParam().unicode; }
    LONG_PTR procedure() const {
        return unicode() ? GetWindowLongPtrW(window_, GWLP_WNDPROC)
                         : GetWindowLongPtrA(window_, GWLP_WNDPROC);
    }
    LONG_PTR gameProc() const { return reinterpret_cast<LONG_PTR>(unicode() ? &gameProcW : &gameProcA); }
    void type(WPARAM character) const {
        if (unicode()) {
            SendMessageW(window_, WM_CHAR, character, 1);
        } else {
            SendMessageA(window_, WM_CHAR, character, 1);
        }
    }

    qk::WindowProcSwap swap_{&ours};
    HWND window_ = nullptr;
};

TEST_P(WindowProcSwapTest, TheWindowKeepsItsKindAndItsProcedureGetsTypedCharactersWhole) {
    swap_.install(window_);
    EXPECT_EQ(procedure(), reinterpret_cast<LONG_PTR>(&ours));
    EXPECT_EQ(IsWindowUnicode(window_) != FALSE, unicode());
    type(GetParam().character);
    EXPECT_EQ(ourCalls, 1);
    EXPECT_EQ(gameChars, std::vector<WPARAM>{GetParam().character});
}

TEST_P(WindowProcSwapTest, ASecondInstallChangesNothingAndEachMessageReachesTheGameOnce) {
    swap_.install(window_);
    swap_.install(window_);
    SendMessageW(window_, kProbe, 0, 0);
    EXPECT_FALSE(ourCallsNested);
    EXPECT_EQ(ourCalls, 1);
    EXPECT_EQ(gameCalls, 1);
    swap_.restore();
    EXPECT_EQ(procedure(), gameProc()) << "the game's own procedure, not ours, was kept";
}

TEST_P(WindowProcSwapTest, RestoreGivesTheGameItsProcedureBackWithTheWindowsKind) {
    swap_.install(window_);
    swap_.restore();
    EXPECT_EQ(procedure(), gameProc());
    EXPECT_EQ(IsWindowUnicode(window_) != FALSE, unicode());
    SendMessageW(window_, kProbe, 0, 0);
    EXPECT_EQ(ourCalls, 0);
    EXPECT_EQ(gameCalls, 1);
}

TEST_P(WindowProcSwapTest, RestoreLeavesAProcedurePutInAfterOurs) {
    swap_.install(window_);
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&someoneElsesProc));
    swap_.restore();
    EXPECT_EQ(GetWindowLongPtrW(window_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&someoneElsesProc));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WindowProcSwapTest,
                         ::testing::Values(WindowKind{"Unicode", true, 0x0416},
                                           WindowKind{"Ansi", false, 0xE9}),
                         [](const ::testing::TestParamInfo<WindowKind>& info) { return info.param.name; });

}  // namespace

// The method finder in a process that has not loaded Direct3D 11 yet, as when the start thread gets ahead of
// the game: it must fail until the game loads the runtime, then succeed. This program deliberately does not
// link d3d11.
#include <gtest/gtest.h>
#include <windows.h>

#include "kiero/kiero.h"

namespace {

TEST(KieroModule, FailsUntilTheGameHasLoadedDirect3D11) {
    ASSERT_EQ(GetModuleHandleW(L"d3d11.dll"), nullptr);
    EXPECT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::ModuleNotFoundError);
    EXPECT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::ModuleNotFoundError);
    EXPECT_EQ(kiero::methodAddress(8), nullptr);

    HMODULE d3d11 = LoadLibraryW(L"d3d11.dll");
    ASSERT_NE(d3d11, nullptr);
    ASSERT_EQ(kiero::init(kiero::RenderType::D3D11), kiero::Status::Success);
    EXPECT_NE(kiero::methodAddress(8), nullptr);
    EXPECT_NE(kiero::methodAddress(13), nullptr);
    kiero::shutdown();
}

}  // namespace

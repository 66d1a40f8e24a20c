#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/unique_handle.h"

namespace qk {
namespace {

Result<int, std::string> half(int n) {
    if (n % 2 != 0) return Unexpected(std::string("odd"));
    return n / 2;
}

TEST(Result, CarriesValueOrReason) {
    const auto even = half(8);
    ASSERT_TRUE(even);
    EXPECT_EQ(*even, 4);
    const auto odd = half(3);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(), "odd");
    EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, SameTypeForValueAndErrorStaysUnambiguous) {
    Result<std::string, std::string> failed = Unexpected(std::string("why"));
    Result<std::string, std::string> done = std::string("what");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "why");
    EXPECT_EQ(*done, "what");
}

TEST(Result, MovesOnlyValuesOut) {
    Result<std::unique_ptr<int>, int> owned = std::make_unique<int>(7);
    std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);
    Result<void, int> ok;
    Result<void, int> failed = Unexpected(5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(failed.error(), 5);
}

struct CountingTraits {
    using Handle = int;
    static inline int closed = 0;
    static Handle none() noexcept { return -1; }
    static bool valid(Handle h) noexcept { return h >= 0; }
    static void close(Handle) noexcept { ++closed; }
};

TEST(UniqueHandle, ClosesEachHandleOnceAcrossMoves) {
    CountingTraits::closed = 0;
    {
        UniqueHandle<CountingTraits> a(3);
        UniqueHandle<CountingTraits> b(std::move(a));
        EXPECT_FALSE(a);
        UniqueHandle<CountingTraits> c(4);
        c = std::move(b);  // closes 4
        EXPECT_EQ(CountingTraits::closed, 1);
        UniqueHandle<CountingTraits> none(-1);
        EXPECT_FALSE(none);
        const int released = UniqueHandle<CountingTraits>(9).release();
        EXPECT_EQ(released, 9);
    }  // closes 3
    EXPECT_EQ(CountingTraits::closed, 2);
}

}  // namespace
}  // namespace qk

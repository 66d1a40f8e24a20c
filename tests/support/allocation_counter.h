#pragma once
// Counts the heap allocations made through operator new on the current thread while an
// AllocationCounter lives. The replacement operators live in allocation_counter.cpp.
#include <cstddef>

namespace qk::test {

/// Allocations made by the calling thread so far.
std::size_t allocationsOnThisThread() noexcept;

class AllocationCounter {
public:
    AllocationCounter() : start_(allocationsOnThisThread()) {}
    [[nodiscard]] std::size_t count() const { return allocationsOnThisThread() - start_; }

private:
    std::size_t start_;
};

}  // namespace qk::test

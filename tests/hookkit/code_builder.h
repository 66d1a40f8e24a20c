#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// The hand-written code takes its argument in ECX and answers in EAX, as a Windows x64 call does; the
// native builds call it, and are called back from it, the same way.
#ifdef _WIN32
#define QK_WIN64_CALL
#else
#define QK_WIN64_CALL __attribute__((ms_abi))
#endif

namespace qk::hookkit::testing {

/// 64 KB of memory for functions assembled at run time: the first page holds code (executable, not
/// writable, like a real image once write() is done), the second page data the code reads and writes.
class CodeArena {
public:
    /// An arena wherever the system puts it, with free memory all around.
    static CodeArena anywhere();
    /// An arena high in the address space with every free byte within 2.5 GB of it reserved, so that
    /// no trampoline can be placed in 32-bit reach of its code.
    static CodeArena isolated();

    CodeArena(CodeArena&& other) noexcept;
    CodeArena(const CodeArena&) = delete;
    CodeArena& operator=(const CodeArena&) = delete;
    ~CodeArena();

    /// Writes code at `offset` of the code page; every other byte of the page is INT3.
    void write(std::size_t offset, std::initializer_list<std::uint8_t> bytes);
    void write(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    [[nodiscard]] std::uint8_t* code(std::size_t offset = 0) const { return base_ + offset; }
    [[nodiscard]] std::uint8_t* data(std::size_t offset = 0) const { return base_ + kPage + offset; }
    /// The 32-bit displacement from the end of an instruction at `instructionEnd` to data `offset`.
    [[nodiscard]] std::int32_t ripTo(std::size_t instructionEnd, std::size_t dataOffset) const;
    /// Whether the code page is executable and readable but not writable, as write() leaves it.
    [[nodiscard]] bool codeIsReadOnly() const;
    template <class F>
    [[nodiscard]] F function(std::size_t offset = 0) const {
        return reinterpret_cast<F>(code(offset));
    }

    static constexpr std::size_t kPage = 4096;

private:
    CodeArena(std::uint8_t* base, std::vector<std::pair<void*, std::size_t>> reservations);
    std::uint8_t* base_ = nullptr;
    std::vector<std::pair<void*, std::size_t>> reservations_;
};

/// Little-endian bytes of a 32-bit value, for splicing displacements into hand-written code.
std::vector<std::uint8_t> le32(std::int32_t v);

}  // namespace qk::hookkit::testing

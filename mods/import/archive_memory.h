#pragma once
// One bound for everything libarchive and liblzma hold. A .7z or .rar header says how much to allocate (the
// LZMA dictionary, the number of folders, the unpacked size of a packed header) and the libraries ask for it
// at once: a 90-byte archive asks for 18 GiB. In the game every byte granted is committed memory, so a
// request is refused before it is made once it would take what the libraries hold past the limit; the
// libraries then report the archive as damaged, and the import ends with its line as for any archive it
// cannot read.
//
// scripts/build-archive-libs.sh renames the libraries' allocation calls (malloc, calloc, realloc, free and
// the C library's string copies) to the qk_archive_ functions below; in the product only they call them.
#include <cstddef>
#include <cstdint>

namespace qk {

/// The most the archive libraries may hold at once: 512 MiB. LZMA decoding needs about its dictionary, and
/// the largest dictionary of 7-Zip's presets ("ultra") is 64 MiB and WinRAR's default 32 MiB: eight and
/// sixteen times that leaves room for any archive a mod author makes with either tool, and refuses the 1536
/// MiB dictionaries and the 18 GiB headers whose commit a game cannot spare.
inline constexpr std::uint64_t kArchiveMemoryLimit = std::uint64_t{512} << 20;

/// One import's view of the archive libraries' memory: resets the largest refusal and the peak when it
/// begins. The count itself is process-wide (libarchive decodes on a thread of its own); one import runs at a
/// time.
class ArchiveMemoryScope {
public:
    ArchiveMemoryScope() noexcept;
    ~ArchiveMemoryScope();
    ArchiveMemoryScope(const ArchiveMemoryScope&) = delete;
    ArchiveMemoryScope& operator=(const ArchiveMemoryScope&) = delete;

    /// The largest single request refused since the scope began; 0 when none was.
    [[nodiscard]] std::uint64_t refusedRequest() const noexcept;
    /// The most the libraries held at once since the scope began (at first, what they held when it began).
    [[nodiscard]] std::uint64_t peak() const noexcept;
};

/// For tests: sets the limit (kArchiveMemoryLimit by default) and returns the previous one.
std::uint64_t setArchiveMemoryLimit(std::uint64_t bytes) noexcept;

}  // namespace qk

// What the renamed libraries call. Each behaves as the C library's function of the same name, but refuses
// (null, errno ENOMEM) a request that would take the count past the limit, and counts the size of each block
// it hands out or takes back (_msize / malloc_usable_size, so that free needs no header of its own).
extern "C" {
void* qk_archive_malloc(std::size_t size) noexcept;
void* qk_archive_calloc(std::size_t count, std::size_t size) noexcept;
void* qk_archive_realloc(void* block, std::size_t size) noexcept;
/// A block the count never took (one the C library allocated itself) takes the count down to zero at most.
void qk_archive_free(void* block) noexcept;
char* qk_archive_strdup(const char* text) noexcept;
char* qk_archive_strndup(const char* text, std::size_t most) noexcept;
wchar_t* qk_archive_wcsdup(const wchar_t* text) noexcept;
}

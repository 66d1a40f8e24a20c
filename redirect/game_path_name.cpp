#include "redirect/game_path_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qk {

#ifdef _WIN32

std::size_t SystemPathNaming::shortPath(PathView file, std::span<PathChar> out) noexcept {
    // The index keeps every path NUL-terminated, which is what the call reads.
    const DWORD n = GetShortPathNameW(file.data(), out.data(), static_cast<DWORD>(out.size()));
    // A result that does not fit comes back as the room it needs, its NUL included.
    return n >= out.size() ? n - 1 : n;
}

#else

// No short names off Windows.
std::size_t SystemPathNaming::shortPath(PathView, std::span<PathChar>) noexcept {
    return 0;
}

#endif

}  // namespace qk

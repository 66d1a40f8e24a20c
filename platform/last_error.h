#pragma once
// The reason the system gave for the call that just failed on this thread.
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace qk {

/// GetLastError() on Windows, errno elsewhere, as an error code: read it before another call replaces it.
inline std::error_code lastError() noexcept {
#ifdef _WIN32
    return {static_cast<int>(GetLastError()), std::system_category()};
#else
    return {errno, std::generic_category()};
#endif
}

}  // namespace qk

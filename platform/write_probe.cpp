/*
 * Probes for a writer by briefly opening the file without write sharing and classifying the
 * failure.
 */
#include "platform/write_probe.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_handles.h"
#endif

namespace qk {

bool heldByAnotherProgram(const std::filesystem::path& file) noexcept {
#ifdef _WIN32
    KernelHandle probe(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) return false;
    const DWORD error = GetLastError();
    // Other failures, such as a missing file or denied access, count as not held.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
#else
    (void)file;
    return false;
#endif
}

}  // namespace qk

#pragma once
// Ownership of one WinHTTP handle (session, connection or request).
#include <windows.h>
#include <winhttp.h>

#include "platform/unique_handle.h"

namespace qk {

/// WinHTTP handles are closed by WinHttpCloseHandle, not CloseHandle.
struct WinHttpHandleTraits {
    using Handle = HINTERNET;
    static Handle none() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { WinHttpCloseHandle(h); }
};

/// Declare a session, its connection and its request in that order, so that they close in the
/// reverse order the service expects.
using WinHttpHandle = UniqueHandle<WinHttpHandleTraits>;

}  // namespace qk

#pragma once
// The Windows handle kinds this program owns, each closed by its own call.
#include <windows.h>

#include "platform/unique_handle.h"

namespace qk {

/// Kernel objects (files, processes, threads, snapshots). Windows returns either
/// null or INVALID_HANDLE_VALUE for "none" depending on the call: both count as none.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle none() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) noexcept { CloseHandle(h); }
};

/// Directory searches from FindFirstFileW, which are closed by FindClose, not CloseHandle.
struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(Handle h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(Handle h) noexcept { FindClose(h); }
};

using KernelHandle = UniqueHandle<KernelHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;

}  // namespace qk

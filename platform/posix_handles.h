#pragma once
// The POSIX handle kinds this program owns.
#include <unistd.h>

#include "platform/unique_handle.h"

namespace qk {

/// File descriptors from open().
struct FileDescriptorTraits {
    using Handle = int;
    static Handle none() noexcept { return -1; }
    static bool valid(Handle fd) noexcept { return fd >= 0; }
    static void close(Handle fd) noexcept { ::close(fd); }
};

using FileDescriptor = UniqueHandle<FileDescriptorTraits>;

}  // namespace qk

#pragma once
// The detours on the game's two file functions, CompressedCreate and Stat, and the hooking library and
// mod manager they rely on.
#include <atomic>

namespace qk {

/// Owns the hooking library's lifetime, the ModManager singleton and the two file hooks. One per
/// process, made and destroyed on the start thread.
class FileHooks {
public:
    /// Initialises the hooking library and creates the ModManager. When the library cannot be
    /// initialised, logs why, clears `running` and creates nothing.
    explicit FileHooks(std::atomic<bool>& running);
    /// Disables and removes every hook made through the library (the overlay's too), then destroys the
    /// ModManager.
    ~FileHooks();
    FileHooks(const FileHooks&) = delete;
    FileHooks& operator=(const FileHooks&) = delete;

    /// Finds both game functions in the main executable, hooks them and enables every hook. False,
    /// after logging why, when either cannot be found, hooked or enabled.
    [[nodiscard]] bool install();
};

}  // namespace qk

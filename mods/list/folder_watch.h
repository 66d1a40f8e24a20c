#pragma once
// Watches the whole mods tree while the game runs: an archive or a folder dropped in, a folder taken away, or
// files added to or taken from a mod folder are reported once the tree has been quiet for a moment, so that a
// copy in progress has finished first. An archive that another program still holds open to write is reported
// only once it has let go. When the mods root itself goes, the watch says so, waits for it to come back and
// watches it again.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "mods/list/watch_events.h"

namespace qk {

/// Runs its own thread from construction to destruction (which stops and joins it). Only on Windows;
/// elsewhere it reports nothing.
class FolderWatch {
public:
    using Sink = std::function<void(std::vector<FolderChange>)>;

    /// Reports to `sink`, on the watching thread, after `quiet` without a change.
    FolderWatch(std::filesystem::path root, Sink sink, std::chrono::milliseconds quiet);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    /// Archives a reload found still held by another program: each is reported as added once it is free.
    void retryWhenFree(const std::vector<std::filesystem::path>& archives);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qk

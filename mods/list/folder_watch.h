#pragma once
// Watches the mods root while the game runs: an archive or a folder dropped in, or a folder taken away, is
// reported once the folder has been quiet for a moment, so that a copy in progress has finished first. An
// archive that another program still holds open to write is reported only once it has let go.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qk {

/// One change of the mods root worth a reload.
struct FolderChange {
    enum class Kind { archiveAdded, folderAdded, folderRemoved };
    Kind kind;
    std::filesystem::path name;  // directly under the mods root
};

/// Why a reload runs, for the log: "Winter Maps.zip was added", "folder Alpha was removed".
[[nodiscard]] std::string describeChange(const FolderChange& change);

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

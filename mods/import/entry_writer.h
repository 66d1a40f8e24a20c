#pragma once
// Writes one entry that arrives in pieces (a stream of decompressed blocks) to its file. An archive kept for
// a file that could not be written is unpacked again at every reload, and a streamed format has no checksum
// to compare beforehand: so a file already there with the entry's size is read alongside and written only
// from the first byte that differs.
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace qk {

class EntryWriter {
public:
    EntryWriter() = default;
    /// Closes a file left open (written or not, it stays).
    ~EntryWriter();
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    /// Opens `target` for an entry of `size` bytes. False when the file cannot be opened or created.
    [[nodiscard]] bool open(const std::filesystem::path& target, std::uint64_t size) noexcept;
    /// Takes the next piece of the entry. False when it could not be written.
    [[nodiscard]] bool put(const char* data, std::size_t size) noexcept;
    /// Closes the file; `modified` stamps it when anything was written (-1: no time). False when closing or
    /// stamping failed. `changed` tells whether the file was written at all.
    [[nodiscard]] bool finish(std::time_t modified, bool& changed) noexcept;
    /// Closes and removes the file: a cut-off texture or model handed to the game is worse than none.
    void discard() noexcept;

private:
    void closeFile() noexcept;

#ifdef _WIN32
    void* file_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
    int file_ = -1;
#endif
    std::filesystem::path target_;
    std::uint64_t position_ = 0;
    bool comparing_ = false;  // every byte so far equals the file's
    bool open_ = false;
};

}  // namespace qk

#pragma once
// The in-game overlay: hooks the swap chain's Present and ResizeBuffers, sets up the UI on the first
// presented frame, filters the game window's input and draws the mod manager window while it is shown.

namespace qk {

class ModManager;

/// Starts the overlay on construction and tears it down on destruction. Holds no data: the detours reach
/// the overlay's state through process-wide storage. At most one per process.
class Overlay {
public:
    /// Binds the render hooks (waiting until the game has loaded Direct3D 11), logs "Hooks initialized",
    /// records `mods` for the window and creates the language holder.
    explicit Overlay(ModManager& mods);
    /// Makes every frame and message pass straight on to the game from now on, waits (briefly) for those
    /// under way and gives the game window its own window procedure back. Afterwards nothing of the overlay
    /// touches the mod list. Called again by the destructor.
    void stopFrames() noexcept;
    /// Stops the frames, shuts the UI down, releases every Direct3D reference taken from the game and
    /// removes the render hooks.
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
};

}  // namespace qk

#pragma once
// State that the overlay's detours and its window share. The detours are plain functions the game calls
// without context, so this lives in process-wide storage.
#include <atomic>
#include <memory>

struct ImFont;

namespace qk {

class ModManager;

/// The three UI fonts the window pushes; a handle stays empty when the UI library could not load its face.
struct FontHandles {
    ImFont* mainFont = nullptr;
    ImFont* titleFont = nullptr;
    ImFont* smallFont = nullptr;
};

/// Created empty during static initialisation, filled by the first frame, freed by the overlay's teardown.
extern std::unique_ptr<FontHandles> fontHandles;
/// Whether the window is shown. One byte written by the message thread (toggle keys) and the render thread
/// (close button); the last writer wins.
extern std::atomic<bool> visibleFlag;
/// The list the window shows and edits; set once by the overlay's constructor, never owned.
extern ModManager* modManagerRef;

}  // namespace qk

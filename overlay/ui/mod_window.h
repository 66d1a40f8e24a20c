#pragma once
// The mod manager window: the header with its buttons and language selector, the ordered mod list with a
// switch per mod and drag-to-reorder, and the version line. It knows nothing of the render or input
// backends: it draws inside whatever UI frame is current, so it also runs headless.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "overlay/ui/translations.h"
#include "settings/mod_entry.h"

struct ImFont;

namespace qk {

class ModManager;
struct FontHandles;

/// What the window works on, all owned by whoever draws it.
struct WindowLinks {
    /// The list the window shows and edits; none shows an empty list.
    ModManager* mods = nullptr;
    /// Whether the window is shown; its close button clears it.
    std::atomic<bool>* visible = nullptr;
    /// The fonts it pushes; none (or an empty handle) draws in the UI library's default font.
    const FontHandles* fonts = nullptr;
    /// Opens the mods folder in the system's file browser (the header's folder button).
    std::function<void()> openFolder;
};

/// A conflict marker as a row showed it.
struct ConflictMarkerShown {
    std::string mod;
    std::uint32_t wins = 0;
    std::uint32_t loses = 0;
    bool operator==(const ConflictMarkerShown&) const = default;
};

/// The window's own state from one frame to the next.
struct WindowState {
    /// The row a drag gesture started from and the row the dragged mod stands in now; -1 outside a drag.
    int dragSource = -1;
    int dragCurrent = -1;
    /// The display size of the last frame that drew the window; zero until the first.
    float lastDisplayWidth = 0.0f;
    float lastDisplayHeight = 0.0f;
    /// The language selector's entry, read from the settings the first time the header is drawn.
    bool languageSelectionSet = false;
    int languageSelection = Translations::kEnglish;
    /// What the last frame showed of a reload under way: the line under the list (empty when none) and
    /// whether the reload button could be pressed.
    std::string progressLine;
    bool reloadEnabled = true;
    /// The conflict markers the last frame drew, top row first, and the lines of the conflict tooltip it
    /// showed (empty when none).
    std::vector<ConflictMarkerShown> conflictMarkers;
    std::vector<std::string> conflictTooltip;
};

class ModWindow {
public:
    explicit ModWindow(WindowLinks links) : links_(std::move(links)) {}

    /// Draws the whole window inside the current UI frame. Actions (reload, saving, opening the folder, the
    /// language) run at once; their errors are logged and the window keeps working.
    void draw();
    /// Called on each frame that does not draw the window: a drag gesture that hiding the window cut short
    /// ends as a release where the dragged mod stands (saved once, markers cleared).
    void endInterruptedDrag() noexcept;

    [[nodiscard]] const WindowState& state() const noexcept { return state_; }

private:
    void drawHeader();
    void drawProgressLine();
    void drawRow(ModList& mods, int i, float numW);
    void drawConflictMarkers();
    void helpMarker(const char* text);
    void applyChanges();
    void finishDrag();
    void keepInsideResizedDisplay(float width, float height);
    [[nodiscard]] ImFont* font(ImFont* FontHandles::*which) const noexcept;

    // A row as this frame drew it, for the conflict markers drawn once the whole list has been drawn.
    struct DrawnRow {
        std::string name;
        float nameLeft = 0.0f;
        float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    };

    WindowLinks links_;
    WindowState state_;
    std::vector<DrawnRow> drawnRows_;
    std::size_t drawnRowCount_ = 0;
};

/// Shows `text` as a tooltip while the last drawn item is hovered.
void hoverTooltip(const char* text);
/// The animated on/off switch of a row; true when the player flipped `value` in this frame. The slide's start
/// lives in the current window's UI storage under the switch's id.
bool toggleSwitch(const char* label, bool& value);

}  // namespace qk

#pragma once
// The mod manager window: the header with its buttons and language selector, a filter over the names, the
// ordered mod list with a switch per mod, drag-to-reorder, keys, a menu and details per row, and the version
// line. It knows nothing of the render or input
// backends: it draws inside whatever UI frame is current, so it also runs headless.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "overlay/ui/name_filter.h"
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
    /// Opens one mod's folder (by its listed name) the same way (a row's menu).
    std::function<void(const std::string&)> openModFolder;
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
    /// The filter as typed, and the list positions of the rows it shows, top first (every row when empty).
    std::string filter;
    std::vector<int> shownRows;
    /// The count beside the filter ("N of M mods") as the last frame drew it.
    std::string countLine;
    /// The highlighted row, as a place among the shown rows; -1 when none.
    int highlight = -1;
    /// The mod whose row menu is open (empty when none) and the lines of the details tooltip the last frame
    /// showed (empty when none).
    std::string menuFor;
    std::vector<std::string> detailsTooltip;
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
    /// Whether a filter is typed: Escape then clears it instead of hiding the window.
    [[nodiscard]] bool filterSet() const noexcept { return !state_.filter.empty(); }

private:
    void drawHeader();
    void drawProgressLine();
    void drawFilterLine(const ModList& mods);
    void refreshShownRows(const ModList& mods);
    void handleKeys(ModList& mods);
    void drawRow(ModList& mods, int shown, float numW);
    void drawRowMenu(const std::string& name);
    void drawDetails();
    void runRowAction(ModList& mods);
    void moveShownRow(ModList& mods, int shown, int neighbour);
    void moveToEnd(ModList& mods, int row, bool top);
    void drawConflictMarkers();
    void helpMarker(const char* text);
    void applyChanges();
    void finishDrag();
    void keepInsideResizedDisplay(float width, float height);
    [[nodiscard]] ImFont* font(ImFont* FontHandles::*which) const noexcept;

    // A row as this frame drew it, for the conflict markers drawn once the whole list has been drawn.
    struct DrawnRow {
        std::string name;
        bool enabled = false;
        float nameLeft = 0.0f;
        float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    };

    // What a row's menu asked for, run once the list is drawn: moving rows in the middle of drawing them
    // would draw one twice and another not at all.
    enum class RowAction { none, toTop, toBottom, openFolder };

    WindowLinks links_;
    WindowState state_;
    // The filter box's text; the typed text in state_.filter follows it.
    char filterInput_[128] = {};
    bool focusFilter_ = false;
    bool filterActive_ = false;
    NameFilter nameFilter_;
    // What shownRows was worked out from: recomputed when the filter, the list (a reload) or the window's own
    // moves change it, never on a frame that changed none.
    std::uint64_t shownGeneration_ = ~std::uint64_t{0};
    std::size_t shownTotal_ = ~std::size_t{0};
    bool shownStale_ = true;
    int countShown_ = -1;
    int countTotal_ = -1;
    int countLanguage_ = -1;
    std::string hint_;
    std::string countTemplate_;
    bool scrollToHighlight_ = false;
    int dragShown_ = -1;  // the dragged mod's place among the shown rows
    RowAction rowAction_ = RowAction::none;
    std::string rowActionName_;
    // The list position to highlight once the shown rows are worked out again (-1: keep the highlighted mod).
    int highlightedRow_ = -1;
    // The drawn row whose name the pointer is on, for the details; -1 when none.
    int hoveredRow_ = -1;
    std::vector<DrawnRow> drawnRows_;
    std::size_t drawnRowCount_ = 0;
};

/// Shows `text` as a tooltip while the last drawn item is hovered.
void hoverTooltip(const char* text);
/// The animated on/off switch of a row; true when the player flipped `value` in this frame. The slide's start
/// lives in the current window's UI storage under the switch's id.
bool toggleSwitch(const char* label, bool& value);

}  // namespace qk

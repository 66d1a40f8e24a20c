#pragma once
// The mod manager window: the header with its buttons and language selector, the ordered mod list with a
// switch per mod and drag-to-reorder, and the version line.

namespace qk {

/// Draws the whole window inside the current UI frame. Actions (reload, saving, opening the folder, the
/// language) run at once; their errors are logged and the window keeps working.
void drawWindow();
/// Called on each frame that does not draw the window: a drag gesture that hiding the window cut short ends
/// as a release where the dragged mod stands (saved once, markers cleared).
void endInterruptedDrag() noexcept;
/// The header row: reload, open folder, language selector, title, close button.
void drawHeader();
/// "(?)" in the small font, showing `text` as a tooltip while hovered.
void helpMarker(const char* text);
/// Shows `text` as a tooltip while the last drawn item is hovered.
void hoverTooltip(const char* text);
/// The animated on/off switch of a row; true when the player flipped `value` in this frame.
bool toggleSwitch(const char* label, bool& value);
/// Creates the mods root under the working directory when missing and opens it in the shell's browser.
void openModsFolder();

}  // namespace qk

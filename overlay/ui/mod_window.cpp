#include "overlay/ui/mod_window.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/version.h"
#include "mods/index/mod_conflicts.h"
#include "mods/list/mod_manager.h"
#include "overlay/ui/fonts.h"
#include "overlay/ui/style.h"
#include "overlay/ui/translations.h"

namespace qk {
namespace {

constexpr const char* kReloadIcon = "\xEF\x80\x9E";    // U+F01E arrow-rotate-right
constexpr const char* kFolderIcon = "\xEF\x81\xBB";    // U+F07B folder
constexpr const char* kCloseIcon = "\xEF\x80\x8D";     // U+F00D xmark
constexpr const char* kConflictIcon = "\xEF\x83\xAC";  // U+F0EC arrow-right-arrow-left
constexpr const char* kWinsIcon = "\xEF\x83\x98";      // U+F0D8 caret-up
constexpr const char* kLosesIcon = "\xEF\x83\x97";     // U+F0D7 caret-down
constexpr float kMarkerScale = 0.8f;
// A tooltip names this many other mods at most; a mod of a large collection can share files with hundreds.
constexpr std::size_t kTooltipMods = 12;
constexpr float kRowHeight = 22.0f;
constexpr float kSwitchWidth = 28.0f;
constexpr float kSwitchHeight = 16.0f;
constexpr double kSlideSeconds = 0.25;
constexpr float kDragThreshold = 10.0f;

// The storage's answer for a switch that is not sliding, and its default for a switch never flipped.
constexpr float kNotSliding = -1.0f;

/// Runs a player action; an error is logged and the window carries on with the list as the action left it.
template <typename Action>
void guarded(const char* what, Action&& action) noexcept {
    try {
        action();
    } catch (const std::exception& error) {
        try {
            spdlog::error("Overlay: {} failed: {}", what, error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            spdlog::error("Overlay: {} failed", what);
        } catch (...) {
        }
    }
}

/// Writes `text` with each "{name}" replaced by its value into `out`, whose room is reused, in one pass over
/// the template: a value is drawn as it is, so a mod named "A{count}" stays "A{count}".
void fillInto(std::string& out, const std::string& text,
              std::initializer_list<std::pair<const char*, std::string>> values) {
    out.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open == std::string::npos) break;
        out.append(text, at, open - at);
        at = open + 1;
        const std::size_t close = text.find('}', open);
        bool filled = false;
        if (close != std::string::npos) {
            const std::string_view field(text.data() + open + 1, close - open - 1);
            for (const auto& [name, value] : values) {
                if (field != name) continue;
                out += value;
                at = close + 1;
                filled = true;
                break;
            }
        }
        if (!filled) out += '{';
    }
    out.append(text, at, std::string::npos);
}

/// The same as a new string.
std::string fill(const std::string& text, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::string out;
    fillInto(out, text, values);
    return out;
}

/// The conflict tooltip's lines: the two counts, then per other mod (list order, capped) the files it wins or
/// loses and the first of their keys.
std::vector<std::string> conflictLines(const ModConflictEntry& mod) {
    std::vector<std::string> lines;
    lines.push_back(fill(Translations::text("CONFLICTS_SUMMARY"),
                         {{"wins", std::to_string(mod.wins)}, {"loses", std::to_string(mod.loses)}}));
    const std::size_t shown = std::min(mod.opponents.size(), kTooltipMods);
    for (std::size_t n = 0; n < shown; ++n) {
        const ConflictOpponent& other = mod.opponents[n];
        lines.push_back(fill(Translations::text(other.wins ? "CONFLICT_WINS_OVER" : "CONFLICT_LOSES_TO"),
                             {{"mod", other.name}, {"count", std::to_string(other.files)}}));
        for (const std::string& key : other.examples) lines.push_back("    " + key);
        if (other.files > other.examples.size())
            lines.push_back("    " + fill(Translations::text("CONFLICT_MORE_FILES"),
                                          {{"count", std::to_string(other.files - other.examples.size())}}));
    }
    if (mod.opponents.size() > shown)
        lines.push_back(fill(Translations::text("CONFLICT_MORE_MODS"),
                             {{"count", std::to_string(mod.opponents.size() - shown)}}));
    return lines;
}

/// A size in the largest unit that keeps it at 1 or more, with one decimal past bytes; the decimal point is
/// the same in both languages.
std::string sizeText(std::uint64_t bytes) {
    const char* const units[] = {"SIZE_KB", "SIZE_MB", "SIZE_GB"};
    if (bytes < 1024) return fill(Translations::text("SIZE_BYTES"), {{"value", std::to_string(bytes)}});
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    for (; value >= 1024.0 && unit + 1 < std::size(units); ++unit) value /= 1024.0;
    char number[32];
    std::snprintf(number, sizeof(number), "%.1f", value);
    return fill(Translations::text(units[unit]), {{"value", number}});
}

// The UI library's Win32 backend indexes keys by virtual key, and a letter's virtual key is its capital.
constexpr int kFindKey = 'F';

void textDisabled(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace

ImFont* ModWindow::font(ImFont* FontHandles::*which) const noexcept {
    return links_.fonts != nullptr ? links_.fonts->*which : nullptr;
}

void ModWindow::applyChanges() {
    guarded("saving the mod list", [this] {
        if (links_.mods != nullptr) links_.mods->applyChanges();
    });
}

/// Ends a drag gesture as a release where the dragged mod stands now: saves the order and clears the markers.
void ModWindow::finishDrag() {
    applyChanges();
    state_.dragSource = -1;
    state_.dragCurrent = -1;
    dragShown_ = -1;
}

/// After the display has changed size, moves the window the least distance that brings all of it inside (its
/// top-left corner wins when it is larger than the display): a shrinking game window would otherwise leave
/// it, close button included, beyond the picture's edge.
void ModWindow::keepInsideResizedDisplay(float width, float height) {
    const bool resized = state_.lastDisplayWidth > 0.0f &&
                         (width != state_.lastDisplayWidth || height != state_.lastDisplayHeight);
    state_.lastDisplayWidth = width;
    state_.lastDisplayHeight = height;
    if (!resized) return;
    const ImVec2 display(width, height);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 inside(std::max(0.0f, std::min(pos.x, display.x - size.x)),
                        std::max(0.0f, std::min(pos.y, display.y - size.y)));
    if (inside.x != pos.x || inside.y != pos.y) ImGui::SetWindowPos(inside);
}

void ModWindow::drawRow(ModList& mods, int shown, float numW) {
    const int i = state_.shownRows[static_cast<std::size_t>(shown)];
    ModEntry& entry = mods[static_cast<std::size_t>(i)];
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushID(entry.name.c_str());
    const float y = ImGui::GetCursorPosY();

    char number[16];
    const char* label = number;
    if (i == state_.dragCurrent) {
        label = "+";
    } else if (i == state_.dragSource) {
        label = "-";
    } else {
        std::snprintf(number, sizeof(number), "%d.", i + 1);
    }
    ImGui::SetCursorPosX(numW + 5 - ImGui::CalcTextSize(label).x);
    ImGui::SetCursorPosY(y + (kRowHeight - ImGui::GetFontSize()) * 0.5f);
    textDisabled(label);

    ImGui::SameLine();
    ImGui::SetCursorPosX(numW + 5 + style.ItemSpacing.x);
    ImGui::SetCursorPosY(y + 3.5f);
    if (toggleSwitch(entry.name.c_str(), entry.enabled)) applyChanges();

    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    const bool off = !entry.enabled;
    if (off) ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
    const float nameLeft = ImGui::GetCursorScreenPos().x;
    ImGui::Selectable(entry.name.c_str(), false, 0, ImVec2(0, kRowHeight));
    if (off) ImGui::PopStyleColor();
    if (drawnRowCount_ == drawnRows_.size()) drawnRows_.emplace_back();
    DrawnRow& drawn = drawnRows_[drawnRowCount_++];
    drawn.name = entry.name;  // before a drag step below moves the neighbour into this place
    drawn.enabled = entry.enabled;
    const bool nameHovered = ImGui::IsItemHovered();

    // Drag step: one shown row per step, once the pointer has left the row and moved far enough vertically.
    // With a filter typed, the dragged mod and the shown row it passes trade places; the hidden rows between
    // them stay where they are, so their order is kept.
    if (ImGui::IsItemActive() && !nameHovered &&
        std::fabs(ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y) > kDragThreshold) {
        if (state_.dragSource == -1) state_.dragSource = i;
        const int neighbour = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y < 0 ? shown - 1 : shown + 1;
        if (neighbour >= 0 && neighbour < static_cast<int>(state_.shownRows.size())) {
            moveShownRow(mods, shown, neighbour);
            state_.dragCurrent = state_.shownRows[static_cast<std::size_t>(neighbour)];
            dragShown_ = neighbour;
            ImGui::ResetMouseDragDelta(ImGuiMouseButton_Left);
        }
    }
    // Release step: a gesture that passed the threshold saves, even when nothing could move.
    if (ImGui::IsItemDeactivated() && state_.dragSource != -1) finishDrag();

    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    drawRowMenu(drawn.name);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1),
                                        ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 0.08f)), 1.0f);
    // The style draws a selected row like any other, so the keys' highlight is a thin frame in the accent.
    if (shown == state_.highlight)
        ImGui::GetWindowDrawList()->AddRect(
            min, ImVec2(max.x, max.y - 1),
            ImGui::GetColorU32(ImVec4(kAccent[0], kAccent[1], kAccent[2], 0.6f)), 3.0f);
    drawn.nameLeft = nameLeft;
    drawn.minX = min.x;
    drawn.minY = min.y;
    drawn.maxX = max.x;
    drawn.maxY = max.y;
    if (state_.dragSource == -1 && nameHovered) hoveredRow_ = static_cast<int>(drawnRowCount_) - 1;
    ImGui::PopID();
}

/// A row's menu on a right click: moves to either end of the list, and the mod's folder. What is picked runs
/// once the list is drawn.
void ModWindow::drawRowMenu(const std::string& name) {
    if (!ImGui::BeginPopupContextItem("##row menu")) return;
    state_.menuFor = name;
    const std::pair<const char*, RowAction> items[] = {{"MOVE_TO_TOP", RowAction::toTop},
                                                       {"MOVE_TO_BOTTOM", RowAction::toBottom},
                                                       {"OPEN_MOD_FOLDER", RowAction::openFolder}};
    for (const auto& [key, action] : items) {
        if (ImGui::MenuItem(Translations::text(key).c_str())) {
            rowAction_ = action;
            rowActionName_ = name;
        }
    }
    ImGui::EndPopup();
}

void ModWindow::runRowAction(ModList& mods) {
    const RowAction action = std::exchange(rowAction_, RowAction::none);
    if (action == RowAction::none) return;
    if (action == RowAction::openFolder) {
        guarded("opening a mod's folder", [this] {
            if (links_.openModFolder) links_.openModFolder(rowActionName_);
        });
        return;
    }
    const auto row = std::find_if(mods.begin(), mods.end(),
                                  [this](const ModEntry& entry) { return entry.name == rowActionName_; });
    if (row == mods.end()) return;
    moveToEnd(mods, static_cast<int>(row - mods.begin()), action == RowAction::toTop);
}

/// Trades the places of two shown rows' mods; the highlight goes with the moved mod.
void ModWindow::moveShownRow(ModList& mods, int shown, int neighbour) {
    const auto at = [this](int place) {
        return static_cast<std::size_t>(state_.shownRows[static_cast<std::size_t>(place)]);
    };
    std::swap(mods[at(shown)], mods[at(neighbour)]);
    if (state_.highlight == shown) state_.highlight = neighbour;
}

/// Moves the mod at list position `row` to the top or the bottom of the whole list, the others keeping their
/// order, and saves; the highlight goes with it.
void ModWindow::moveToEnd(ModList& mods, int row, bool top) {
    const auto from = mods.begin() + row;
    if (top)
        std::rotate(mods.begin(), from, from + 1);
    else
        std::rotate(from, from + 1, mods.end());
    highlightedRow_ = top ? 0 : static_cast<int>(mods.size()) - 1;
    shownStale_ = true;
    scrollToHighlight_ = true;
    applyChanges();
}

/// The muted markers after the names of mods that share files with others: an icon and the files each wins
/// and loses. Drawn once the whole list is, from the counts published with the index as it stands then, so a
/// switch or a drop anywhere in the list shows on every row in the frame that made it. A marker is no item
/// of its own: the row's layout, press and drag stay as they are. Its tooltip lists the other mods.
void ModWindow::drawConflictMarkers() {
    const ModConflicts* conflicts = links_.mods != nullptr ? links_.mods->conflicts() : nullptr;
    const std::size_t rows = drawnRowCount_;
    if (conflicts == nullptr) return;
    ImFont* markerFont = ImGui::GetFont();
    const float size = ImGui::GetFontSize() * kMarkerScale;
    const float gap = ImGui::GetStyle().ItemSpacing.x * 2.0f;
    const bool hoverable = state_.dragSource == -1 && ImGui::IsWindowHovered();
    for (std::size_t n = 0; n < rows; ++n) {
        const DrawnRow& row = drawnRows_[n];
        const std::optional<ConflictCount> mod = conflicts->find(row.name);
        if (!mod) continue;
        state_.conflictMarkers.push_back({row.name, mod->wins, mod->loses});

        char text[64];
        std::snprintf(text, sizeof(text), "%s  %s%u  %s%u", kConflictIcon, kWinsIcon, mod->wins, kLosesIcon,
                      mod->loses);
        const ImVec2 extent = markerFont->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
        // After the name; a name too long for the row gives way to the marker at the row's right end.
        const float x = std::min(row.nameLeft + ImGui::CalcTextSize(row.name.c_str(), nullptr, true).x + gap,
                                 row.maxX - extent.x - gap);
        const ImVec2 min(x, row.minY + (row.maxY - row.minY - extent.y) * 0.5f);
        const ImVec2 max(min.x + extent.x, min.y + extent.y);
        ImGui::GetWindowDrawList()->AddText(markerFont, size, min, ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                            text);
        if (!hoverable || !ImGui::IsMouseHoveringRect(min, max)) continue;
        // Which mods and files, worked out for the pointed-at row only, and kept while it stays pointed at.
        state_.conflictTooltip = conflictLines(links_.mods->conflictDetails(row.name));
        hoveredRow_ = -1;  // the marker's tooltip, not the row's details
        ImGui::BeginTooltip();
        for (const std::string& line : state_.conflictTooltip) ImGui::TextUnformatted(line.c_str());
        ImGui::EndTooltip();
    }
}

void ModWindow::draw() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                            ImVec2(0.5f, 0.5f));
    bool open = links_.visible != nullptr && links_.visible->load();
    ImGui::Begin("QuendaKit", &open,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    if (!open && links_.visible != nullptr) links_.visible->store(false);
    ImGui::SetWindowSize(ImVec2(600, 0));
    keepInsideResizedDisplay(io.DisplaySize.x, io.DisplaySize.y);
    state_.conflictMarkers.clear();
    state_.conflictTooltip.clear();
    state_.detailsTooltip.clear();
    state_.menuFor.clear();
    hoveredRow_ = -1;

    static ModList noMods;
    ModList& mods = links_.mods != nullptr ? links_.mods->mods() : noMods;
    drawHeader();

    const std::string title = Translations::text("MODS_LIST_TITLE");
    ImGui::TextUnformatted(title.c_str());
    ImGui::SameLine(0, 0);
    helpMarker(Translations::text("MODS_LIST_TITLE_TOOLTIP").c_str());
    drawFilterLine(mods);
    handleKeys(mods);

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    if (ImGui::BeginChild("ModsList", ImVec2(-1, 300), false, 0)) {
        ImGui::Separator();
        char count[16];
        std::snprintf(count, sizeof(count), "%zu.", mods.size());
        const float numW = ImGui::CalcTextSize(count).x;
        if (std::exchange(scrollToHighlight_, false) && state_.highlight >= 0) {
            const float top = ImGui::GetCursorPosY() + kRowHeight * static_cast<float>(state_.highlight);
            const float height = ImGui::GetWindowHeight();
            if (top < ImGui::GetScrollY())
                ImGui::SetScrollY(top);
            else if (top + kRowHeight > ImGui::GetScrollY() + height)
                ImGui::SetScrollY(top + kRowHeight - height);
        }
        // Only the rows in view are laid out: a collection of thousands of mods would otherwise cost its
        // whole length every frame. The row a drag has moved its mod to is drawn even out of view, or its
        // press would be lost with it and the gesture never released. A drag step reorders, never resizes,
        // the list, and trades two shown rows, so the shown rows stay the same places.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(state_.shownRows.size()), kRowHeight);
        if (dragShown_ >= 0) clipper.ForceDisplayRangeByIndices(dragShown_, dragShown_ + 1);
        while (clipper.Step())
            for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) drawRow(mods, n, numW);
        drawConflictMarkers();
        drawDetails();
        drawnRowCount_ = 0;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    runRowAction(mods);
    ImGui::Separator();
    drawProgressLine();

    ImGui::PushFont(font(&FontHandles::smallFont));
    const std::string version(kVersion);
    ImGui::TextDisabled("QuendaKit %s", version.c_str());
    ImGui::PopFont();
    ImGui::End();
}

/// The filter box and the count of the rows it shows. Escape empties a typed filter (the window procedure
/// hides the window on Escape only when none is typed).
void ModWindow::drawFilterLine(const ModList& mods) {
    if (countLanguage_ != state_.languageSelection) {
        countLanguage_ = state_.languageSelection;
        hint_ = Translations::text("FILTER_HINT");
        countTemplate_ = Translations::text("FILTER_COUNT");
        countShown_ = -1;
    }
    if (std::exchange(focusFilter_, false)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(360.0f);
    ImGui::InputTextWithHint("##filter", hint_.c_str(), filterInput_, sizeof(filterInput_));
    filterActive_ = ImGui::IsItemActive();
    if (filterInput_[0] != 0 && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        // The box gives back the text it had when it was entered on Escape; the filter goes all the same.
        if (filterActive_) ImGui::ClearActiveID();
        filterInput_[0] = 0;
        filterActive_ = false;
    }
    state_.filter.assign(filterInput_);
    refreshShownRows(mods);

    const int shown = static_cast<int>(state_.shownRows.size());
    const int total = static_cast<int>(mods.size());
    if (shown != countShown_ || total != countTotal_) {
        countShown_ = shown;
        countTotal_ = total;
        // Typing changes the count at every key: the line is made in the room it had.
        fillInto(state_.countLine, countTemplate_,
                 {{"shown", std::to_string(shown)}, {"total", std::to_string(total)}});
    }
    ImGui::SameLine();
    textDisabled(state_.countLine.c_str());
}

/// Works out which rows the filter shows, only when the filter, the list (a reload) or a move to either end
/// changed them: at ten thousand mods a pass costs more than the rest of the frame. The highlight stays on
/// its mod when that is still shown.
void ModWindow::refreshShownRows(const ModList& mods) {
    const bool filterChanged = nameFilter_.set(state_.filter);
    const std::uint64_t generation = links_.mods != nullptr ? links_.mods->listGeneration() : 0;
    if (!filterChanged && !shownStale_ && generation == shownGeneration_ && mods.size() == shownTotal_)
        return;
    std::vector<int>& rows = state_.shownRows;
    int keep = std::exchange(highlightedRow_, -1);
    if (keep < 0 && state_.highlight >= 0 && static_cast<std::size_t>(state_.highlight) < rows.size())
        keep = rows[static_cast<std::size_t>(state_.highlight)];
    shownStale_ = false;
    shownGeneration_ = generation;
    shownTotal_ = mods.size();
    rows.clear();
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (nameFilter_.matches(mods[i].name)) rows.push_back(static_cast<int>(i));

    const int count = static_cast<int>(rows.size());
    const auto found = std::lower_bound(rows.begin(), rows.end(), keep);
    if (keep >= 0 && found != rows.end() && *found == keep) {
        state_.highlight = static_cast<int>(found - rows.begin());
    } else if (filterChanged) {
        state_.highlight = count > 0 ? 0 : -1;
    } else {
        state_.highlight = std::min(state_.highlight, count - 1);
    }
    scrollToHighlight_ = true;
}

/// The list's keys: Ctrl+F finds, Up and Down move the highlight, Space switches its mod, Ctrl+Up and
/// Ctrl+Down move the mod one shown row, Home and End to either end of the list. Each edit saves as a click
/// does. While the filter box takes text, only Ctrl+F and the arrows are the list's.
void ModWindow::handleKeys(ModList& mods) {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl && ImGui::IsKeyPressed(kFindKey, false)) focusFilter_ = true;
    if (state_.dragSource != -1 || state_.shownRows.empty()) return;
    const auto pressed = [](ImGuiKey key, bool repeat) {
        return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
    };
    const int last = static_cast<int>(state_.shownRows.size()) - 1;
    int& highlight = state_.highlight;
    const bool up = pressed(ImGuiKey_UpArrow, true);
    const bool down = pressed(ImGuiKey_DownArrow, true);
    if ((up || down) && !io.KeyCtrl) {
        highlight = highlight < 0 ? 0 : std::clamp(highlight + (up ? -1 : 1), 0, last);
        scrollToHighlight_ = true;
        return;
    }
    if (highlight < 0 || highlight > last || filterActive_) return;
    const int row = state_.shownRows[static_cast<std::size_t>(highlight)];
    if (up || down) {
        const int neighbour = highlight + (up ? -1 : 1);
        if (neighbour < 0 || neighbour > last) return;
        moveShownRow(mods, highlight, neighbour);
        scrollToHighlight_ = true;
        applyChanges();
    } else if (pressed(ImGuiKey_Space, false) && !io.KeyCtrl) {
        ModEntry& entry = mods[static_cast<std::size_t>(row)];
        entry.enabled = !entry.enabled;
        applyChanges();
    } else if (pressed(ImGuiKey_Home, false)) {
        moveToEnd(mods, row, true);
    } else if (pressed(ImGuiKey_End, false)) {
        moveToEnd(mods, row, false);
    }
}

/// The details of the mod whose name the pointer is on: the whole name, its files and their size as the last
/// reload found them, what it wins and loses, and the archive it came from.
void ModWindow::drawDetails() {
    if (hoveredRow_ < 0 || links_.mods == nullptr) return;
    const DrawnRow& row = drawnRows_[static_cast<std::size_t>(hoveredRow_)];
    std::vector<std::string>& lines = state_.detailsTooltip;
    lines.push_back(row.name);
    const ModDetails details = links_.mods->modDetails(row.name);
    if (details.found) {
        lines.push_back(fill(Translations::text("DETAILS_FILES"),
                             {{"count", std::to_string(details.files)}, {"size", sizeText(details.bytes)}}));
    } else {
        lines.push_back(Translations::text("DETAILS_MISSING"));
    }
    const ModConflicts* conflicts = links_.mods->conflicts();
    if (const std::optional<ConflictCount> count = conflicts ? conflicts->find(row.name) : std::nullopt) {
        lines.push_back(
            fill(Translations::text("DETAILS_CONFLICTS"),
                 {{"wins", std::to_string(count->wins)}, {"loses", std::to_string(count->loses)}}));
    } else {
        lines.push_back(Translations::text(row.enabled ? "DETAILS_NO_CONFLICTS" : "DETAILS_OFF"));
    }
    if (details.origin != nullptr)
        lines.push_back(fill(Translations::text("DETAILS_ORIGIN"),
                             {{"archive", details.origin->archive}, {"date", details.origin->date}}));
    ImGui::BeginTooltip();
    for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
    ImGui::EndTooltip();
}

/// While a reload runs, one line under the list says what it does: which archive it unpacks and how much of
/// it is written, or that it reloads the list.
void ModWindow::drawProgressLine() {
    state_.progressLine.clear();
    if (links_.mods == nullptr) return;
    const ReloadStatus status = links_.mods->reloadStatus();
    if (!status.running) return;
    state_.progressLine = status.unpacking ? fmt::format(fmt::runtime(Translations::text("UNPACKING")),
                                                         status.archive, status.percent)
                                           : Translations::text("RELOADING");
    ImGui::PushFont(font(&FontHandles::smallFont));
    ImGui::TextUnformatted(state_.progressLine.c_str());
    ImGui::PopFont();
}

void ModWindow::endInterruptedDrag() noexcept {
    if (state_.dragSource != -1) finishDrag();
}

void ModWindow::drawHeader() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float y0 = ImGui::GetCursorPosY();

    const std::string reloadTip = Translations::text("RELOAD_LIST");
    // The reload runs in the background; a second press waits for the first to end.
    const bool reloading = links_.mods != nullptr && links_.mods->reloadStatus().running;
    state_.reloadEnabled = !reloading;
    ImGui::BeginDisabled(reloading);
    if (ImGui::Button(kReloadIcon)) {
        guarded("reloading the mod list", [this] {
            if (links_.mods != nullptr && links_.mods->startReload()) state_.reloadEnabled = false;
        });
    }
    ImGui::EndDisabled();
    hoverTooltip(reloadTip.c_str());

    ImGui::SameLine();
    const std::string folderTip = Translations::text("OPEN_FOLDER");
    if (ImGui::Button(kFolderIcon)) {
        guarded("opening the mods folder", [this] {
            if (links_.openFolder) links_.openFolder();
        });
    }
    hoverTooltip(folderTip.c_str());

    ImGui::PushItemWidth(ImGui::CalcTextSize(Translations::text("SELECTED_LANG").c_str()).x + 40);
    ImGui::SameLine();
    if (!state_.languageSelectionSet) {
        state_.languageSelectionSet = true;
        guarded("reading the language",
                [this] { state_.languageSelection = Translations::currentLanguage(); });
    }
    const char* const languages[] = {"Русский", "English"};
    if (ImGui::Combo("##lang", &state_.languageSelection, languages, 2)) {
        guarded("choosing the language", [this] { Translations::chooseLanguage(state_.languageSelection); });
    }
    ImGui::PopItemWidth();

    // Centred by the word's width in the main font while drawn in the title font: it sits a little right of
    // the exact centre, as it always has.
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() * 0.5f - ImGui::CalcTextSize("QuendaKit").x * 0.5f);
    ImGui::PushFont(font(&FontHandles::titleFont));
    ImGui::SetCursorPosY(y0 - 2);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(kAccent[0], kAccent[1], kAccent[2], 1.0f));
    ImGui::TextUnformatted("Quenda");
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted("Kit");
    ImGui::PopFont();

    ImGui::SameLine(0, 0);
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - style.WindowPadding.x - 26);
    ImGui::SetCursorPosY(y0);
    if (ImGui::Button(kCloseIcon, ImVec2(26, 0)) && links_.visible != nullptr) links_.visible->store(false);
    ImGui::Separator();
}

void ModWindow::helpMarker(const char* text) {
    ImGui::PushFont(font(&FontHandles::smallFont));
    textDisabled("(?)");
    ImGui::PopFont();
    hoverTooltip(text);
}

void hoverTooltip(const char* text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool toggleSwitch(const char* label, bool& value) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    float t = value ? 1.0f : 0.0f;
    bool flipped = false;

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID id = ImGui::GetID(label);
    if (ImGui::InvisibleButton(label, ImVec2(kSwitchWidth, kSwitchHeight))) {
        value = !value;
        // The storage keeps floats: the UI's clock in seconds stays within 8 ms of itself for a day of play,
        // fine for a quarter-second slide.
        storage->SetFloat(id, static_cast<float>(ImGui::GetTime()));
        flipped = true;
    }
    const bool hovered = ImGui::IsItemHovered();

    if (const float start = storage->GetFloat(id, kNotSliding); start != kNotSliding) {
        const double elapsed = ImGui::GetTime() - static_cast<double>(start);
        if (elapsed <= kSlideSeconds) {
            const float k = std::clamp(static_cast<float>(elapsed * 4.0), 0.0f, 1.0f);
            t = value ? k : 1.0f - k;
        } else {
            storage->SetFloat(id, kNotSliding);
        }
    }

    const float alpha = hovered ? 0.8f : 0.9f;
    const ImVec4 track = value ? ImVec4(0.5608f, 0.7608f, 0.8431f, alpha) : ImVec4(0.65f, 0.63f, 0.6f, alpha);
    drawList->AddRectFilled(p, ImVec2(p.x + kSwitchWidth, p.y + kSwitchHeight), ImGui::GetColorU32(track),
                            8.0f);
    const ImVec4 knob(0.9f, 0.9f, 0.9f, value ? 1.0f : 0.75f);
    drawList->AddCircleFilled(ImVec2(p.x + 8 + t * 12, p.y + 8), 8 * std::max(t, 1.0f - t),
                              ImGui::GetColorU32(knob), 13);
    return flipped;
}

}  // namespace qk

#include "overlay/ui/mod_window.h"

#include <imgui.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <initializer_list>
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

/// The whole name as a tooltip while its row is hovered and the row cuts the name off.
void clippedNameTooltip(const char* name, float textLeft) {
    if (!ImGui::IsItemHovered()) return;
    const float right = std::min(ImGui::GetItemRectMax().x, ImGui::GetWindowDrawList()->GetClipRectMax().x);
    if (textLeft + ImGui::CalcTextSize(name, nullptr, true).x <= right) return;
    hoverTooltip(name);
}

/// `text` with each "{name}" replaced by its value, in one pass over the template: a value is drawn as it is,
/// so a mod named "A{count}" stays "A{count}".
std::string fill(const std::string& text, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::string out;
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

void ModWindow::drawRow(ModList& mods, int i, float numW) {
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

    // Drag step: one row per step, once the pointer has left the row and moved far enough vertically.
    if (ImGui::IsItemActive() && !ImGui::IsItemHovered() &&
        std::fabs(ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y) > kDragThreshold) {
        if (state_.dragSource == -1) state_.dragSource = i;
        const int neighbour = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y < 0 ? i - 1 : i + 1;
        if (neighbour >= 0 && neighbour < static_cast<int>(mods.size())) {
            std::swap(mods[static_cast<std::size_t>(i)], mods[static_cast<std::size_t>(neighbour)]);
            state_.dragCurrent = neighbour;
            ImGui::ResetMouseDragDelta(ImGuiMouseButton_Left);
        }
    }
    // Release step: a gesture that passed the threshold saves, even when nothing could move.
    if (ImGui::IsItemDeactivated() && state_.dragSource != -1) finishDrag();

    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 1), ImVec2(max.x, max.y - 1),
                                        ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, 0.08f)), 1.0f);
    drawn.nameLeft = nameLeft;
    drawn.minX = min.x;
    drawn.minY = min.y;
    drawn.maxX = max.x;
    drawn.maxY = max.y;
    if (state_.dragSource == -1) clippedNameTooltip(entry.name.c_str(), nameLeft);
    ImGui::PopID();
}

/// The muted markers after the names of mods that share files with others: an icon and the files each wins
/// and loses. Drawn once the whole list is, from the counts published with the index as it stands then, so a
/// switch or a drop anywhere in the list shows on every row in the frame that made it. A marker is no item
/// of its own: the row's layout, press and drag stay as they are. Its tooltip lists the other mods.
void ModWindow::drawConflictMarkers() {
    const ModConflicts* conflicts = links_.mods != nullptr ? links_.mods->conflicts() : nullptr;
    const std::size_t rows = std::exchange(drawnRowCount_, 0);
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

    static ModList noMods;
    ModList& mods = links_.mods != nullptr ? links_.mods->mods() : noMods;
    drawHeader();

    const std::string title = Translations::text("MODS_LIST_TITLE");
    ImGui::TextUnformatted(title.c_str());
    ImGui::SameLine(0, 0);
    helpMarker(Translations::text("MODS_LIST_TITLE_TOOLTIP").c_str());

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    if (ImGui::BeginChild("ModsList", ImVec2(-1, 300), false, 0)) {
        ImGui::Separator();
        char count[16];
        std::snprintf(count, sizeof(count), "%zu.", mods.size());
        const float numW = ImGui::CalcTextSize(count).x;
        // Only the rows in view are laid out: a collection of thousands of mods would otherwise cost its
        // whole length every frame. The row a drag has moved its mod to is drawn even out of view, or its
        // press would be lost with it and the gesture never released. A drag step reorders, never resizes,
        // the list.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(mods.size()), kRowHeight);
        if (state_.dragCurrent >= 0)
            clipper.ForceDisplayRangeByIndices(state_.dragCurrent, state_.dragCurrent + 1);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) drawRow(mods, i, numW);
        drawConflictMarkers();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::Separator();
    drawProgressLine();

    ImGui::PushFont(font(&FontHandles::smallFont));
    const std::string version(kVersion);
    ImGui::TextDisabled("QuendaKit %s", version.c_str());
    ImGui::PopFont();
    ImGui::End();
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

#include "overlay/ui/mod_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mods/import/archive_importer.h"
#include "mods/list/mod_manager.h"
#include "overlay/input/ui_input_queue.h"
#include "overlay/ui/translations.h"
#include "platform/narrow_text.h"
#include "settings/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/mod_edits.h"
#include "tests/support/window_world.h"
#include "tests/support/work_dir.h"
#include "tests/support/zip_maker.h"

namespace qk {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::WorkDir;
using test::writeFile;

enum class Part { Name, Switch };
enum class Act { Press, Move, Release, Hide, Show };

/// One pointer action. Press and Move go to a row's name or switch, shifted by (dx, dy); with `outside` the
/// pointer goes that far left of the window instead, at the row's height.
struct Step {
    Act act;
    int row = 0;
    Part part = Part::Name;
    float dx = 0.0f;
    float dy = 0.0f;
    bool outside = false;
};

Step press(int row, Part part = Part::Name) {
    return {Act::Press, row, part};
}
Step moveTo(int row, float dy = 0.0f) {
    return {Act::Move, row, Part::Name, 0.0f, dy};
}
Step moveBeside(int row, float dy) {
    return {Act::Move, row, Part::Name, 0.0f, dy, true};
}
const Step kRelease{Act::Release};
const Step kHide{Act::Hide};
const Step kShow{Act::Show};

constexpr float kRowHeight = 22.0f;
// Virtual keys.
constexpr int kEnter = 0x0D, kEscape = 0x1B, kSpace = 0x20, kEnd = 0x23, kHome = 0x24, kUp = 0x26,
              kDown = 0x28;

// The mod manager window drawn headless, as Dear ImGui's null example runs a frame: the font atlas built, the
// display size and frame time set, NewFrame, the window, Render. The pointer is fed through the UI library's
// input state; the list behind the window is the real one, in a game folder of the test's own, so a save is
// a "Config saved" line and a rebuild shows in the file the game would be handed.
std::vector<std::string> extraModNames(int count) {
    std::vector<std::string> names;
    for (int n = 1; n <= count; ++n) names.push_back((n < 10 ? "Extra0" : "Extra") + std::to_string(n));
    return names;
}

/// The order of a session with `extraMods` after the mod at `from` has been dragged to `to`.
std::vector<std::string> movedOrder(int extraMods, int from, int to) {
    std::vector<std::string> names = {"Alpha", "Beta", "Gamma"};
    for (const std::string& name : extraModNames(extraMods)) names.push_back(name);
    const std::string moved = names[static_cast<std::size_t>(from)];
    names.erase(names.begin() + from);
    names.insert(names.begin() + to, moved);
    return names;
}

class WindowSession {
public:
    /// `extraFiles` are further "Mod/path" files under the mods root, each holding its own path.
    /// `extraMods` more mods follow Gamma in the list, "Extra01" on, each with a file of its own.
    explicit WindowSession(int storedLanguage = Translations::kEnglish,
                           const std::vector<std::string>& extraFiles = {}, int extraMods = 0) {
        for (const std::string& file : extraFiles) writeFile("quendakit/" + file, file);
        std::string more;
        for (const std::string& name : extraModNames(extraMods)) {
            writeFile("quendakit/" + name + "/Data/own.txt", name);
            more += R"(, {"name": ")" + name + R"(", "enabled": true})";
        }
        // Alpha and Beta give the same file, so the first of them that is switched on is the one handed out.
        writeFile("quendakit/Alpha/Data/same.txt", "from Alpha");
        writeFile("quendakit/Beta/Data/same.txt", "from Beta");
        writeFile("quendakit/Gamma/Data/g.txt", "from Gamma");
        writeFile("quendakit/settings.json",
                  R"({"language": )" + std::to_string(storedLanguage) +
                      R"(, "mods": [{"name": "Alpha", "enabled": true},)"
                      R"( {"name": "Beta", "enabled": true}, {"name": "Gamma", "enabled": true})" +
                      more + "]}");
        test::createWindowWorld();
        ImGui::GetIO().ConfigFlags = ImGuiConfigFlags_NoMouseCursorChange;

        window.emplace(
            WindowLinks{ModManager::instance(), &visible, nullptr, {}, [this](const std::string& mod) {
                            openedFolders.push_back(mod);
                        }});
        visible = true;
        frames(6);
        savesBefore_ = saves();
    }
    ~WindowSession() {
        window.reset();
        test::destroyWindowWorld();
    }

    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            ImGuiIO& io = ImGui::GetIO();
            io.DisplaySize = display;
            io.DeltaTime = 1.0f / 60.0f;
            ModManager::instance()->update(window->state().dragSource != -1);
            if (queued_) {
                queued_->feed(io);
                queued_->placePointer(io);
            }
            ImGui::NewFrame();
            if (visible.load()) {
                window->draw();
            } else {
                window->endInterruptedDrag();
            }
            ImGui::Render();
        }
    }

    /// Where a step points, from the list's place in the last frame: its rows stand 22 pixels apart below a
    /// separator of one pixel, the switch right of the row's number, the name after it.
    /// The UI library's window whose name holds `name`, as the last frame left it.
    static const ImGuiWindow* findWindow(const char* name) {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, name) != nullptr) return w;
        return nullptr;
    }

    ImVec2 target(const Step& step) const {
        const ImGuiWindow* list = findWindow("/ModsList");
        const ImGuiWindow* main = findWindow("QuendaKit");
        EXPECT_NE(list, nullptr);
        EXPECT_NE(main, nullptr);
        if (list == nullptr || main == nullptr) return {};
        const float top = list->DC.CursorStartPos.y + 1.0f + kRowHeight * static_cast<float>(step.row);
        const float y = top + kRowHeight * 0.5f + step.dy;
        if (step.outside) return {main->Pos.x - 30.0f, y};
        const float numberWidth = ImGui::CalcTextSize("3.").x;
        const float switchLeft = list->Pos.x + numberWidth + 5.0f + ImGui::GetStyle().ItemSpacing.x;
        const float x = step.part == Part::Switch ? switchLeft + 14.0f : switchLeft + 28.0f + 80.0f;
        return {x + step.dx, y};
    }

    void run(const Step& step) {
        ImGuiIO& io = ImGui::GetIO();
        switch (step.act) {
            case Act::Press:
                io.MousePos = target(step);
                frames(1);  // the pointer arrives before the button goes down, as a real press does
                io.MouseDown[0] = true;
                break;
            case Act::Move:
                io.MousePos = target(step);
                break;
            case Act::Release:
                io.MouseDown[0] = false;
                break;
            case Act::Hide:
                // What the window procedure does on Escape or Insert: the button that comes up from now on
                // is the game's, so the UI is told it is up.
                visible = false;
                io.MouseDown[0] = false;
                break;
            case Act::Show:
                visible = true;
                break;
        }
        frames(3);
    }

    /// Queues a whole gesture at once, as the game window's thread can hand it over between two frames, and
    /// runs frames until the UI has surely taken it all. From now on the pointer comes from the queue only.
    void queueGesture(const std::vector<Step>& steps) {
        queued_.emplace();
        for (const Step& step : steps) {
            if (step.act == Act::Press || step.act == Act::Move) {
                const ImVec2 at = target(step);
                queued_->push({UiInputKind::PointerMove, false, 0, 0, at.x, at.y});
            }
            if (step.act == Act::Press || step.act == Act::Release)
                queued_->push({UiInputKind::Button, step.act == Act::Press});
        }
        // One event or two a frame at the least, and some frames after.
        frames(static_cast<int>(steps.size()) * 2 + 3);
    }

    /// Opens the language selector and clicks its entry `index` (0 "Русский", 1 "English").
    void pickLanguage(int index) {
        ImGuiIO& io = ImGui::GetIO();
        const ImGuiWindow* main = findWindow("QuendaKit");
        ASSERT_NE(main, nullptr);
        // The selector's place follows from the header buttons' glyphs: found by hovering along the header.
        const ImGuiID selector = const_cast<ImGuiWindow*>(main)->GetID("##lang");
        const float y = main->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f;
        bool found = false;
        for (float x = main->Pos.x; x < main->Pos.x + main->Size.x && !found; x += 4.0f) {
            io.MousePos = ImVec2(x, y);
            frames(1);
            found = ImGui::GetCurrentContext()->HoveredId == selector;
        }
        ASSERT_TRUE(found) << "no language selector in the header";
        io.MouseDown[0] = true;
        frames(2);
        io.MouseDown[0] = false;
        frames(3);
        const ImGuiWindow* popup = findWindow("##Combo_00");
        ASSERT_NE(popup, nullptr) << "the selector did not open";
        const float line = ImGui::GetFontSize();
        io.MousePos =
            ImVec2(popup->Pos.x + popup->Size.x * 0.5f,
                   popup->DC.CursorStartPos.y +
                       (line + ImGui::GetStyle().ItemSpacing.y) * static_cast<float>(index) + line * 0.5f);
        frames(1);
        io.MouseDown[0] = true;
        frames(2);
        io.MouseDown[0] = false;
        frames(3);
    }
    int selectedLanguage() const { return window->state().languageSelection; }

    /// Clicks the header's first button, the reload button.
    void pressReload() {
        ImGuiIO& io = ImGui::GetIO();
        const ImGuiWindow* main = findWindow("QuendaKit");
        ASSERT_NE(main, nullptr);
        io.MousePos = ImVec2(main->DC.CursorStartPos.x + 8.0f,
                             main->DC.CursorStartPos.y + ImGui::GetFrameHeight() * 0.5f);
        frames(1);
        io.MouseDown[0] = true;
        frames(1);
        io.MouseDown[0] = false;
        frames(1);
    }

    /// Moves the pointer along a row from its name to the list's right edge until a conflict tooltip opens;
    /// its lines, with the keys under each mod sorted (the folder listing decides which come first).
    std::vector<std::string> hoverConflictMarker(int row) {
        ImGuiIO& io = ImGui::GetIO();
        const ImGuiWindow* list = findWindow("/ModsList");
        if (list == nullptr) return {};
        const ImVec2 name = target(moveTo(row));
        std::vector<std::string> lines;
        for (float x = name.x; x < list->Pos.x + list->Size.x && lines.empty(); x += 3.0f) {
            io.MousePos = ImVec2(x, name.y);
            frames(2);
            lines = window->state().conflictTooltip;
        }
        io.MousePos = ImVec2(-1.0f, -1.0f);
        frames(2);
        for (auto run = lines.begin(); run != lines.end();) {
            auto end =
                std::find_if(run, lines.end(), [](const std::string& l) { return !l.starts_with("    "); });
            std::sort(run, end);
            run = end == lines.end() ? end : end + 1;
        }
        return lines;
    }

    int saves() const {
        test::settleEdits();
        const auto lines = log.lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Config saved to settings.json") != std::string::npos;
        }));
    }
    std::vector<std::string> order() const {
        std::vector<std::string> names;
        for (const ModEntry& entry : ModManager::instance()->mods())
            names.push_back(entry.name + (entry.enabled ? "" : " (off)"));
        return names;
    }
    /// The mod whose same.txt the game is handed now.
    /// Lets the edits made so far be saved and indexed, and draws the frame that shows their index.
    void settle() {
        EXPECT_TRUE(ModManager::instance()->settleEdits());
        frames(1);
    }

    /// The mod the game gets the shared file from, once the edits made so far are indexed.
    std::string handedOut() const {
        EXPECT_TRUE(ModManager::instance()->settleEdits());
        IndexLookup found = ModManager::instance()->lookup("Data/same.txt");
        if (!found) return "";
        const fs::path path(std::basic_string<PathChar>(found.path()));
        return path.parent_path().parent_path().filename().string();
    }

    /// Presses and lets go of a key (a virtual key, as the Win32 backend maps them), with Ctrl held when
    /// asked, a frame for each half.
    void pressKey(int key, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[key] = true;
        frames(1);
        io.KeysDown[key] = false;
        io.KeyCtrl = false;
        frames(2);
    }
    /// Ctrl+F, the text typed into the filter box and, unless `stayInBox`, Enter to leave it.
    void typeFilter(const std::string& text, bool stayInBox = false) {
        pressKey('F', true);
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frames(2);
        if (!stayInBox) pressKey(kEnter);
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        const ModList& mods = ModManager::instance()->mods();
        for (const int row : window->state().shownRows)
            names.push_back(mods[static_cast<std::size_t>(row)].name);
        return names;
    }
    /// Right-clicks the shown row `row` and picks the menu's entry `label`.
    void pickFromRowMenu(int row, const std::string& label) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = target(moveTo(row));
        frames(1);
        io.MouseDown[1] = true;
        frames(2);
        io.MouseDown[1] = false;
        frames(3);
        const ImGuiWindow* menu = findWindow("##Popup_");
        ASSERT_NE(menu, nullptr) << "no menu opened";
        EXPECT_EQ(windowState().menuFor, shownNames()[static_cast<std::size_t>(row)]);
        const ImGuiID item = const_cast<ImGuiWindow*>(menu)->GetID(label.c_str());
        bool found = false;
        for (float y = menu->Pos.y; y < menu->Pos.y + menu->Size.y && !found; y += 2.0f) {
            io.MousePos = ImVec2(menu->Pos.x + menu->Size.x * 0.5f, y);
            frames(1);
            found = ImGui::GetCurrentContext()->HoveredId == item;
        }
        ASSERT_TRUE(found) << "no entry " << label;
        io.MouseDown[0] = true;
        frames(2);
        io.MouseDown[0] = false;
        frames(3);
    }
    /// The details tooltip shown while the pointer rests on the shown row `row`'s name.
    std::vector<std::string> hoverName(int row) {
        // Near the name's start: a conflict marker after the name has a tooltip of its own.
        ImGui::GetIO().MousePos = target({Act::Move, row, Part::Name, -66.0f});
        frames(2);
        std::vector<std::string> lines = window->state().detailsTooltip;
        ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
        frames(1);
        return lines;
    }

    /// Saves since the window was first drawn.
    int savesSinceStart() const { return saves() - savesBefore_; }
    const WindowState& windowState() const { return window->state(); }
    bool shown() const { return visible.load(); }

    std::vector<std::string> openedFolders;
    ImVec2 display{1280.0f, 720.0f};

private:
    WorkDir dir;
    LogCapture log;
    std::atomic<bool> visible{false};
    std::optional<ModWindow> window;
    std::optional<UiInputQueue> queued_;
    int savesBefore_ = 0;
};

TEST(ModWindowTest, PointerScriptsSaveOnlyWhatTheyChange) {
    struct Script {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> order;
        int saves;
        const char* handedOut;
        int extraMods = 0;
    };
    const Script scripts[] = {
        {"a 10-pixel move out of the row sideways is not a drag",
         {press(2), moveBeside(2, -10.0f), kRelease},
         {"Alpha", "Beta", "Gamma"},
         0,
         "Alpha"},
        {"dragging the top row down one row moves it and the release saves once",
         {press(0), moveTo(1), kRelease},
         {"Beta", "Alpha", "Gamma"},
         1,
         "Beta"},
        {"dragging the top row further up moves nothing, yet the release saves once",
         {press(0), moveTo(0, -30.0f), kRelease},
         {"Alpha", "Beta", "Gamma"},
         1,
         "Alpha"},
        {"a plain click on a name saves nothing",
         {press(0), kRelease},
         {"Alpha", "Beta", "Gamma"},
         0,
         "Alpha"},
        {"flipping a switch saves and rebuilds the index",
         {press(0, Part::Switch), kRelease},
         {"Alpha (off)", "Beta", "Gamma"},
         1,
         "Beta"},
        {"hiding mid-drag ends the drag where the mod stands, applied once",
         {press(0), moveTo(1), kHide, kRelease, kShow},
         {"Beta", "Alpha", "Gamma"},
         1,
         "Beta"},
        {"in a list longer than the window, a drag past its bottom edge moves on and the release saves once",
         {press(12), moveTo(13), moveTo(14), moveTo(15), kRelease},
         movedOrder(27, 12, 15),
         1,
         "Alpha",
         27},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        WindowSession session(Translations::kEnglish, {}, script.extraMods);
        for (const Step& step : script.steps) session.run(step);
        EXPECT_EQ(session.order(), script.order);
        EXPECT_EQ(session.savesSinceStart(), script.saves);
        EXPECT_EQ(session.handedOut(), script.handedOut);
        EXPECT_EQ(session.windowState().dragSource, -1) << "no drag outlives its gesture";
        EXPECT_EQ(session.windowState().dragCurrent, -1);
        EXPECT_TRUE(session.shown());
    }
}

TEST(ModWindowTest, ClicksWhoseMessagesAllCameBetweenTwoFramesStillClick) {
    struct Script {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> order;
        int saves;
    };
    const Script scripts[] = {
        {"a switch's press and release flip it once",
         {press(0, Part::Switch), kRelease},
         {"Alpha (off)", "Beta", "Gamma"},
         1},
        {"a press and release on a name changes nothing",
         {press(1), kRelease},
         {"Alpha", "Beta", "Gamma"},
         0},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        WindowSession session;
        session.queueGesture(script.steps);
        EXPECT_EQ(session.order(), script.order);
        EXPECT_EQ(session.savesSinceStart(), script.saves);
        EXPECT_EQ(session.windowState().dragSource, -1);
    }
}

TEST(ModWindowTest, TheLanguageSelectorStartsFromTheSettingsAndAPickIsStoredAndShown) {
    struct Case {
        int stored;
        int pick;  // -1: none
        int selected;
        int storedAfter;
        const char* title;
    };
    const Case cases[] = {
        {Translations::kEnglish, Translations::kRussian, 0, 0, "Настройте приоритет загрузки модов"},
        {Translations::kRussian, Translations::kEnglish, 1, 1, "Configure mod load priority"},
        // A value the selector has no entry for shows none until a pick, and the texts are English.
        {2, -1, 2, 2, "Configure mod load priority"},
        {2, Translations::kRussian, 0, 0, "Настройте приоритет загрузки модов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", picked " << c.pick);
        WindowSession session(c.stored);
        if (c.pick >= 0) session.pickLanguage(c.pick);
        EXPECT_EQ(session.selectedLanguage(), c.selected);
        EXPECT_EQ(Config::instance()->getLanguage(), c.storedAfter);
        test::settleEdits();
        EXPECT_EQ(nlohmann::json::parse(test::readFile("quendakit/settings.json"))["language"],
                  c.storedAfter);
        EXPECT_EQ(Translations::text("MODS_LIST_TITLE"), c.title);
    }
}

TEST(ModWindowTest, WhileAReloadUnpacksTheButtonRestsTheLineShowsTheArchiveAndSwitchesStillWork) {
    for (const int language : {Translations::kEnglish, Translations::kRussian}) {
        SCOPED_TRACE(language);
        WindowSession session(language);
        test::makeZip("quendakit/Winter Maps.zip", {{"Data/maps.bin", test::incompressible(48u << 20)},
                                                    {"Data/same.txt", "from Winter Maps"}});
        EXPECT_TRUE(session.windowState().reloadEnabled);
        EXPECT_EQ(session.windowState().progressLine, "");
        session.pressReload();

        const std::string prefix = language == Translations::kRussian ? "Распаковка Winter Maps.zip — "
                                                                      : "Unpacking Winter Maps.zip — ";
        bool sawProgress = false;
        bool flipped = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ModManager::instance()->reloadStatus().running &&
               std::chrono::steady_clock::now() < deadline) {
            const WindowState& state = session.windowState();
            if (state.progressLine.rfind(prefix, 0) == 0) {
                sawProgress = true;
                EXPECT_FALSE(state.reloadEnabled);
                const std::string percent = state.progressLine.substr(prefix.size());
                EXPECT_TRUE(percent.size() >= 2 && percent.back() == '%') << state.progressLine;
                if (!flipped) {
                    // A switch flipped during the import counts at once and survives the publication.
                    session.run(press(0, Part::Switch));
                    session.run(kRelease);
                    flipped = true;
                    EXPECT_EQ(session.handedOut(), "Beta");
                }
            }
            session.frames(1);
        }
        session.frames(2);
        EXPECT_TRUE(sawProgress);
        EXPECT_TRUE(flipped);
        EXPECT_TRUE(session.windowState().reloadEnabled);
        EXPECT_EQ(session.windowState().progressLine, "");
        EXPECT_EQ(session.order(), (std::vector<std::string>{"Alpha (off)", "Beta", "Gamma", "Winter Maps"}));
        EXPECT_EQ(session.handedOut(), "Beta");
    }
}

TEST(ModWindowTest, ConflictMarkersShowWhatEachModWinsAndLosesAndFollowSwitchesAndDrags) {
    // Beside the session's Alpha and Beta, which share Data/same.txt: Alpha and Beta share ab.txt, Beta and
    // Gamma bg.txt, and all three all.txt.
    const std::vector<std::string> files = {"Alpha/Data/ab.txt", "Beta/Data/ab.txt",   "Beta/Data/bg.txt",
                                            "Gamma/Data/bg.txt", "Alpha/Data/all.txt", "Beta/Data/all.txt",
                                            "Gamma/Data/all.txt"};
    using Markers = std::vector<ConflictMarkerShown>;
    struct Case {
        const char* what;
        int language;
        std::vector<Step> steps;
        Markers markers;
        int hoverRow;
        std::vector<std::string> tooltip;
    };
    const std::string summaryEn =
        "Files that other mods also provide. Wins: {w}, loses: {l}\nThe game takes a "
        "file from the mod higher in the list";
    const auto summary = [&](int w, int l) {
        std::string text = summaryEn;
        text.replace(text.find("{w}"), 3, std::to_string(w));
        text.replace(text.find("{l}"), 3, std::to_string(l));
        return text;
    };
    const Case cases[] = {
        {"the middle mod wins some and loses some",
         Translations::kEnglish,
         {},
         {{"Alpha", 3, 0}, {"Beta", 2, 3}, {"Gamma", 0, 2}},
         1,
         {summary(2, 3), "Loses to Alpha: 3", "    data/ab.txt", "    data/all.txt", "    data/same.txt",
          "Wins over Gamma: 2", "    data/all.txt", "    data/bg.txt"}},
        {"dragging Alpha below Beta swaps who wins",
         Translations::kEnglish,
         {press(0), moveTo(1), kRelease},
         {{"Beta", 4, 0}, {"Alpha", 1, 3}, {"Gamma", 0, 2}},
         1,
         {summary(1, 3), "Loses to Beta: 3", "    data/ab.txt", "    data/all.txt", "    data/same.txt",
          "Wins over Gamma: 1", "    data/all.txt"}},
        {"switching Beta off takes its marker away and leaves Alpha and Gamma one file",
         Translations::kEnglish,
         {press(1, Part::Switch), kRelease},
         {{"Alpha", 1, 0}, {"Gamma", 0, 1}},
         2,
         {summary(0, 1), "Loses to Alpha: 1", "    data/all.txt"}},
        {"in Russian",
         Translations::kRussian,
         {},
         {{"Alpha", 3, 0}, {"Beta", 2, 3}, {"Gamma", 0, 2}},
         2,
         {"Файлы, которые есть и в других модах. Перекрывает: 0, уступает: 2\nИгра берёт файл из мода выше в "
          "списке",
          "Уступает моду Alpha: 1", "    data/all.txt", "Уступает моду Beta: 2", "    data/all.txt",
          "    data/bg.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSession session(c.language, files);
        for (const Step& step : c.steps) session.run(step);
        session.settle();
        EXPECT_EQ(session.windowState().conflictMarkers, c.markers);
        EXPECT_EQ(session.hoverConflictMarker(c.hoverRow), c.tooltip);
    }
}

TEST(ModWindowTest, AModNameIsDrawnAsItIsInTheConflictTooltip) {
    // A name that looks like one of the tooltip's placeholders is text, not a placeholder to fill.
    WindowSession session(Translations::kEnglish, {"A{count}/Data/same.txt", "{mod}/Data/same.txt"});
    const std::vector<std::string> tooltip = session.hoverConflictMarker(0);
    for (const char* line : {"Wins over A{count}: 1", "Wins over {mod}: 1"})
        EXPECT_NE(std::find(tooltip.begin(), tooltip.end(), line), tooltip.end()) << line;
}

TEST(ModWindowTest, ADropShowsTheNewMarkersOnEveryRowAtOnce) {
    WindowSession session(Translations::kEnglish, {"Gamma/Data/same.txt"});
    EXPECT_EQ(session.windowState().conflictMarkers,
              (std::vector<ConflictMarkerShown>{{"Alpha", 1, 0}, {"Beta", 1, 1}, {"Gamma", 0, 1}}));
    session.run(press(1));
    session.run(moveTo(2));
    // The release is seen on Beta's new row, the last. The index of the new order is built aside: until it is
    // published, every row shows the old counts (each at its new place), then every row the new ones. No
    // frame mixes the two.
    const std::vector<ConflictMarkerShown> before{{"Alpha", 1, 0}, {"Gamma", 0, 1}, {"Beta", 1, 1}};
    const std::vector<ConflictMarkerShown> after{{"Alpha", 1, 0}, {"Gamma", 1, 1}, {"Beta", 0, 1}};
    ImGui::GetIO().MouseDown[0] = false;
    session.frames(1);
    EXPECT_EQ(session.order(), (std::vector<std::string>{"Alpha", "Gamma", "Beta"}));
    for (int frame = 0; frame < 1000 && session.windowState().conflictMarkers != after; ++frame) {
        EXPECT_EQ(session.windowState().conflictMarkers, before) << "frame " << frame;
        session.frames(1);
    }
    EXPECT_EQ(session.windowState().conflictMarkers, after);
}

TEST(ModWindowTest, TheFilterShowsTheNamesThatHoldItInAnyCaseAndCountsThem) {
    struct Case {
        const char* what;
        int language;
        std::string typed;
        std::vector<std::string> shown;
        const char* count;
    };
    const std::vector<std::string> all = {"Alpha",   "Beta",        "Gamma",     "Extra01",
                                          "Extra02", "ЁЛКИ Winter", "ωmega pack"};
    const Case cases[] = {
        {"nothing typed shows every row", Translations::kEnglish, "", all, "7 of 7 mods"},
        {"anywhere in the name, any Latin case", Translations::kEnglish, "AMM", {"Gamma"}, "1 of 7 mods"},
        {"several", Translations::kEnglish, "extra0", {"Extra01", "Extra02"}, "2 of 7 mods"},
        {"Cyrillic small letters find capitals, Ё among them",
         Translations::kEnglish,
         "ёлки",
         {"ЁЛКИ Winter"},
         "1 of 7 mods"},
        {"Cyrillic mixed with Latin", Translations::kEnglish, "и wIN", {"ЁЛКИ Winter"}, "1 of 7 mods"},
        {"another script matches as typed", Translations::kEnglish, "ωme", {"ωmega pack"}, "1 of 7 mods"},
        {"another script's other case does not", Translations::kEnglish, "Ωme", {}, "0 of 7 mods"},
        {"no match", Translations::kEnglish, "zzz", {}, "0 of 7 mods"},
        {"in Russian",
         Translations::kRussian,
         "a",
         {"Alpha", "Beta", "Gamma", "Extra01", "Extra02", "ωmega pack"},
         "Показано 6 из 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSession session(c.language, {}, 2);
        // Names the folder rules keep off the disk, put in the list as it is held: the filter must not break
        // on them.
        ModList& mods = ModManager::instance()->mods();
        mods.push_back({"ЁЛКИ Winter", true});
        mods.push_back({"ωmega pack", true});
        session.typeFilter(c.typed);
        EXPECT_EQ(session.windowState().filter, c.typed);
        EXPECT_EQ(session.shownNames(), c.shown);
        EXPECT_EQ(session.windowState().countLine, c.count);
        EXPECT_EQ(session.windowState().highlight, c.shown.empty() || c.typed.empty() ? -1 : 0);
        EXPECT_EQ(session.savesSinceStart(), 0) << "typing saves nothing";
    }
}

TEST(ModWindowTest, EscapeEmptiesATypedFilterWhetherTheBoxHasTheKeysOrNot) {
    for (const bool inBox : {true, false}) {
        SCOPED_TRACE(inBox ? "in the box" : "after Enter");
        WindowSession session;
        session.typeFilter("gam", inBox);
        EXPECT_EQ(session.shownNames(), (std::vector<std::string>{"Gamma"}));
        EXPECT_TRUE(session.windowState().filter == "gam");
        session.pressKey(kEscape);
        EXPECT_EQ(session.windowState().filter, "");
        EXPECT_EQ(session.shownNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_EQ(session.windowState().highlight, 2) << "the highlighted mod stays highlighted";
        EXPECT_TRUE(session.shown());
    }
}

TEST(ModWindowTest, DraggingAFilteredRowTradesPlacesWithTheShownNeighbourAndHiddenRowsStay) {
    // "e" hides Alpha and Gamma: the shown rows are Beta, Extra01, Extra02, Extra03.
    struct Script {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> order;
    };
    const Script scripts[] = {
        {"Beta down one shown row passes Gamma, hidden, which stays",
         {press(0), moveTo(1), kRelease},
         {"Alpha", "Extra01", "Gamma", "Beta", "Extra02", "Extra03"}},
        {"Extra02 up two shown rows",
         {press(2), moveTo(1), moveTo(0), kRelease},
         {"Alpha", "Extra02", "Gamma", "Beta", "Extra01", "Extra03"}},
        {"the first shown row dragged further up moves nothing, yet saves",
         {press(0), moveTo(0, -30.0f), kRelease},
         {"Alpha", "Beta", "Gamma", "Extra01", "Extra02", "Extra03"}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        WindowSession session(Translations::kEnglish, {}, 3);
        session.typeFilter("e");
        for (const Step& step : script.steps) session.run(step);
        EXPECT_EQ(session.order(), script.order);
        EXPECT_EQ(session.savesSinceStart(), 1);
        EXPECT_EQ(session.windowState().dragSource, -1);
        EXPECT_EQ(session.shownNames().size(), 4u) << "the same mods stay shown";
    }
}

TEST(ModWindowTest, KeysMoveTheHighlightAndEveryEditSavesOnceAsAClickDoes) {
    struct Key {
        int key;
        bool ctrl = false;
    };
    struct Script {
        const char* what;
        std::string filter;
        std::vector<Key> keys;
        std::vector<std::string> order;
        int highlight;
        int saves;
        const char* handedOut;
        int extraMods = 0;
    };
    const Script scripts[] = {
        {"Down highlights the first row, no edit", "", {{kDown}}, {"Alpha", "Beta", "Gamma"}, 0, 0, "Alpha"},
        {"Up at the top stays", "", {{kDown}, {kUp}, {kUp}}, {"Alpha", "Beta", "Gamma"}, 0, 0, "Alpha"},
        {"Down past the bottom stays",
         "",
         {{kDown}, {kDown}, {kDown}, {kDown}},
         {"Alpha", "Beta", "Gamma"},
         2,
         0,
         "Alpha"},
        {"Space switches the highlighted mod",
         "",
         {{kDown}, {kSpace}},
         {"Alpha (off)", "Beta", "Gamma"},
         0,
         1,
         "Beta"},
        {"Space twice switches it back, saved each time",
         "",
         {{kDown}, {kSpace}, {kSpace}},
         {"Alpha", "Beta", "Gamma"},
         0,
         2,
         "Alpha"},
        {"Ctrl+Up moves it one place up",
         "",
         {{kDown}, {kDown}, {kUp, true}},
         {"Beta", "Alpha", "Gamma"},
         0,
         1,
         "Beta"},
        {"Ctrl+Down moves it one place down",
         "",
         {{kDown}, {kDown, true}},
         {"Beta", "Alpha", "Gamma"},
         1,
         1,
         "Beta"},
        {"Ctrl+Up at the top moves nothing and saves nothing",
         "",
         {{kDown}, {kUp, true}},
         {"Alpha", "Beta", "Gamma"},
         0,
         0,
         "Alpha"},
        {"Home moves it to the top",
         "",
         {{kDown}, {kDown}, {kDown}, {kHome}},
         {"Gamma", "Alpha", "Beta"},
         0,
         1,
         "Alpha"},
        {"End moves it to the bottom", "", {{kDown}, {kEnd}}, {"Beta", "Gamma", "Alpha"}, 2, 1, "Beta"},
        {"with a filter, Space switches the first shown mod",
         "gam",
         {{kSpace}},
         {"Alpha", "Beta", "Gamma (off)"},
         0,
         1,
         "Alpha"},
        {"with a filter, Ctrl+Up passes the hidden rows",
         "e",
         {{kDown}, {kUp, true}},
         {"Alpha", "Extra01", "Gamma", "Beta", "Extra02"},
         0,
         1,
         "Alpha",
         2},
        {"with a filter, Home goes to the top of the whole list",
         "gam",
         {{kHome}},
         {"Gamma", "Alpha", "Beta"},
         0,
         1,
         "Alpha"},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        WindowSession session(Translations::kEnglish, {}, script.extraMods);
        if (!script.filter.empty()) session.typeFilter(script.filter);
        for (const Key& key : script.keys) {
            session.pressKey(key.key, key.ctrl);
            test::settleEdits();  // each edit's save on its own, as keys pressed apart are
        }
        EXPECT_EQ(session.order(), script.order);
        EXPECT_EQ(session.windowState().highlight, script.highlight);
        EXPECT_EQ(session.savesSinceStart(), script.saves);
        EXPECT_EQ(session.handedOut(), script.handedOut);
    }
}

TEST(ModWindowTest, WhileTheFilterBoxTakesTextTheListKeysType) {
    WindowSession session;
    session.typeFilter("a", true);
    session.pressKey(kDown);  // the arrows still move the highlight
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[kSpace] = true;
    io.AddInputCharacter(' ');
    session.frames(1);
    io.KeysDown[kSpace] = false;
    session.pressKey(kHome);
    session.frames(2);
    EXPECT_EQ(session.windowState().filter, "a ");
    EXPECT_EQ(session.order(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(session.savesSinceStart(), 0);
}

TEST(ModWindowTest, ARowsMenuMovesItToEitherEndOrOpensItsFolder) {
    struct Case {
        const char* what;
        int language;
        std::string filter;
        int row;
        std::string label;
        std::vector<std::string> order;
        int saves;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"to the top", Translations::kEnglish, "", 2, "Move to top", {"Gamma", "Alpha", "Beta"}, 1, {}},
        {"to the bottom", Translations::kEnglish, "", 0, "Move to bottom", {"Beta", "Gamma", "Alpha"}, 1, {}},
        {"the top row to the top still saves",
         Translations::kEnglish,
         "",
         0,
         "Move to top",
         {"Alpha", "Beta", "Gamma"},
         1,
         {}},
        {"filtered, to the top of the whole list",
         Translations::kEnglish,
         "be",
         0,
         "Move to top",
         {"Beta", "Alpha", "Gamma"},
         1,
         {}},
        {"its folder",
         Translations::kEnglish,
         "",
         1,
         "Open this mod's folder",
         {"Alpha", "Beta", "Gamma"},
         0,
         {"Beta"}},
        {"in Russian",
         Translations::kRussian,
         "",
         0,
         "Переместить в конец",
         {"Beta", "Gamma", "Alpha"},
         1,
         {}},
        {"in Russian, its folder",
         Translations::kRussian,
         "",
         2,
         "Открыть папку этого мода",
         {"Alpha", "Beta", "Gamma"},
         0,
         {"Gamma"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSession session(c.language);
        if (!c.filter.empty()) session.typeFilter(c.filter);
        session.pickFromRowMenu(c.row, c.label);
        EXPECT_EQ(session.order(), c.order);
        EXPECT_EQ(session.savesSinceStart(), c.saves);
        EXPECT_EQ(session.openedFolders, c.opened);
    }
}

TEST(ModWindowTest, HoveringANameShowsItsFilesSizeConflictsAndOrigin) {
    struct Case {
        const char* what;
        int language;
        bool betaOff;
        int row;
        std::vector<std::string> details;
    };
    const Case cases[] = {
        {"a mod that wins a shared file",
         Translations::kEnglish,
         false,
         0,
         {"Alpha", "Files: 1, 10 B in all", "Files shared with other mods: wins 1, loses 0"}},
        {"a switched-off mod",
         Translations::kEnglish,
         true,
         1,
         {"Beta", "Files: 1, 9 B in all", "Switched off: the game gets none of its files"}},
        {"an unpacked mod with no shared file",
         Translations::kEnglish,
         false,
         2,
         {"Gamma", "Files: 2, 1.5 MB in all", "Shares no file with another enabled mod",
          "Unpacked from Gamma Pack.7z on 2026-01-02"}},
        {"in Russian",
         Translations::kRussian,
         false,
         2,
         {"Gamma", "Файлов: 2, всего 1.5 МБ", "Нет общих файлов с другими включёнными модами",
          "Распакован из Gamma Pack.7z, дата: 2026-01-02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowSession session(c.language);
        // Gamma's second file brings it to 1.5 MiB; the origin is what an import would have recorded.
        writeFile("quendakit/Gamma/Data/big.bin", std::string(1536u * 1024u - 10u, 'x'));
        writeFile("quendakit/quendakit.origins.json",
                  R"({"Gamma": {"archive": "Gamma Pack.7z", "date": "2026-01-02"}})");
        ModManager::instance()->reload();
        if (c.betaOff) {
            session.run(press(1, Part::Switch));
            session.run(kRelease);
        }
        session.settle();
        EXPECT_EQ(session.hoverName(c.row), c.details);
    }
}

TEST(ModWindowTest, AtTheSmallestDisplayTheWindowWithAFilterAndTheDetailsFitsInside) {
    WindowSession session(Translations::kRussian, {}, 27);
    session.display = ImVec2(640.0f, 480.0f);
    session.frames(3);
    session.typeFilter("extra");
    ImGui::GetIO().MousePos = session.target({Act::Move, 0, Part::Name, -66.0f});
    session.frames(3);
    ASSERT_EQ(session.windowState().detailsTooltip.size(), 3u);
    EXPECT_EQ(session.windowState().detailsTooltip[0], "Extra01");
    const ImVec2 display = session.display;
    for (const char* name : {"QuendaKit", "##Tooltip"}) {
        const ImGuiWindow* window = WindowSession::findWindow(name);
        ASSERT_NE(window, nullptr) << name;
        EXPECT_GE(window->Pos.x, 0.0f) << name;
        EXPECT_GE(window->Pos.y, 0.0f) << name;
        EXPECT_LE(window->Pos.x + window->Size.x, display.x) << name;
        EXPECT_LE(window->Pos.y + window->Size.y, display.y) << name;
    }
    EXPECT_EQ(session.windowState().countLine, "Показано 27 из 30");
}

}  // namespace
}  // namespace qk

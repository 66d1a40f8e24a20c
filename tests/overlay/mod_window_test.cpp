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

        window.emplace(WindowLinks{ModManager::instance(), &visible, nullptr, {}});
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
            io.DisplaySize = ImVec2(1280.0f, 720.0f);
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

    /// Saves since the window was first drawn.
    int savesSinceStart() const { return saves() - savesBefore_; }
    const WindowState& windowState() const { return window->state(); }
    bool shown() const { return visible.load(); }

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

}  // namespace
}  // namespace qk

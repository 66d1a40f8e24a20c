"""The overlay in the simulated game: what it draws on the game's back buffer, which input reaches the game,
and what the window's controls do to the mod list, the settings file and the files the game is handed."""
import json
import zipfile

import pytest

from harness import Game, LiveGame, eventually, near
from overlay_session import ACCENT_RGB, SWITCH_OFF_HOVER_RGB, SWITCH_ON_HOVER_RGB, find_switches

READY = "wait-log Hooks initialized 30"


def make_game(tmp_path, mods, language=1):
    """A game whose mods each provide Data/<file> with the text "from <mod>", saved in this order."""
    game = Game(tmp_path)
    for name, files in mods.items():
        for file in files:
            game.write(f"quendakit/{name}/Data/{file}", f"from {name}")
    saved = {"language": language, "mods": [{"name": n, "enabled": True} for n in mods]}
    game.write("quendakit/settings.json", json.dumps(saved))
    return game


def settings(game):
    return json.loads(game.path("quendakit/settings.json").read_text("utf-8"))


def shown(live, frames=6):
    """Shows the window and returns a screenshot with it, its box and its switches."""
    live.first_key_ready()
    live.do("key insert")
    live.do(f"frames {frames}")
    image = live.screenshot()
    box = image.overlay_box()
    assert box is not None, "the window is not drawn"
    return image, box, find_switches(image, box)


def opened(live, path):
    return live.do(f"open {path}").get("line")


def test_insert_shows_the_window_centred_and_the_toggle_keys_never_reach_the_game(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["b.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        live.do("frames 10")
        assert live.screenshot().overlay_box() is None, "nothing is drawn before the first Insert"
        live.messages()

        image, box, switches = shown(live)
        x0, y0, x1, y1 = box
        assert x1 - x0 == 600
        assert abs((x0 + x1) / 2 - 640) <= 1 and abs((y0 + y1) / 2 - 360) <= 2
        assert y1 - y0 > 300, "header, title, the 300 high list and the version line"
        assert [s.on for s in switches] == [True, True]
        assert switches[1].y - switches[0].y == 22
        # The title's "Quenda" in the accent colour, at the top and around the middle.
        title = image.find(lambda c: near(c, ACCENT_RGB, 12), (x0 + 200, y0, x1 - 200, y0 + 40))
        assert len(title) > 40
        assert "WM_KEYDOWN:0x2D" not in (seen := live.messages()) and "WM_KEYUP:0x2D" in seen

        live.do("key escape")
        live.do("frames 4")
        assert live.screenshot().overlay_box() is None
        assert "WM_KEYDOWN:0x1B" not in (seen := live.messages()) and "WM_KEYUP:0x1B" in seen
        live.do("key escape")
        assert "WM_KEYDOWN:0x1B" in live.messages(), "Escape while hidden is the game's"

        shown(live)
        live.do("key insert")
        live.do("frames 4")
        assert live.screenshot().overlay_box() is None, "Insert hides it again"

        # A held Insert toggles on every auto-repeated key-down.
        live.do("key-down insert")
        live.do("key-down insert repeat")
        live.do("frames 4")
        assert live.screenshot().overlay_box() is None
        live.do("key-down insert repeat")
        live.do("frames 4")
        assert live.screenshot().overlay_box() is not None
        assert not [m for m in live.messages() if m.startswith("WM_KEYDOWN:0x2D")]


def test_clicks_over_the_window_stay_with_it_while_movement_typing_and_clicks_beside_it_reach_the_game(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, switches = shown(live)
        x0, y0, x1, y1 = box
        empty = ((x0 + x1) // 2, switches[0].y + 120)  # inside the list region, below the only row
        live.messages()

        live.do(f"click {empty[0]} {empty[1]}")
        live.do(f"wheel {empty[0]} {empty[1]} -120")
        live.do("frames 2")
        seen = live.messages()
        assert "WM_MOUSEMOVE" in seen
        assert not {"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_MOUSEWHEEL"} & set(seen)

        live.do(f"double-click {empty[0]} {empty[1]}")
        live.do("key a")
        live.do("frames 2")
        seen = live.messages()
        assert "WM_LBUTTONDBLCLK" in seen
        assert {"WM_KEYDOWN:0x41", "WM_CHAR:0x61", "WM_KEYUP:0x41"} <= set(seen)

        live.do(f"click {x0 - 100} {y0 + 20}")
        live.do(f"wheel {x0 - 100} {y0 + 20} 120")
        live.do("frames 2")
        assert {"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_MOUSEWHEEL"} <= set(live.messages())
        assert live.screenshot().overlay_box() == box, "the window stays where it was"


def test_a_switch_click_saves_the_list_and_changes_the_next_file_the_game_gets(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["same.txt"], "Beta": ["same.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert opened(live, r"Data\same.txt") == "from Alpha"
        _, box, switches = shown(live)
        assert [s.on for s in switches] == [True, True]

        live.do("click {} {}".format(*switches[0].centre))
        # The index of the edited list is built aside and published a frame or two later.
        assert eventually(lambda: opened(live, r"Data\same.txt") == "from Beta")
        assert eventually(lambda: settings(game)["mods"] == [{"name": "Alpha", "enabled": False},
                                                             {"name": "Beta", "enabled": True}]), settings(game)

        live.do("mouse-move {} {}".format(box[0] - 50, box[1]))
        live.do("frames 30")
        live.do("click {} {}".format(*switches[0].centre))
        assert eventually(lambda: opened(live, r"Data\same.txt") == "from Alpha")
        assert eventually(lambda: settings(game)["mods"][0] == {"name": "Alpha", "enabled": True}), settings(game)


def test_dragging_the_third_row_up_swaps_it_with_the_second_and_the_release_saves(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["same.txt"], "Gamma": ["same.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, switches = shown(live)
        assert len(switches) == 3
        name_x = switches[2].x1 + 60
        live.do(f"mouse-down {name_x} {switches[2].y}")
        live.do("frames 3")
        # Out of the row sideways but only 10 pixels up: not far enough to move anything.
        live.do(f"mouse-move {box[0] - 30} {switches[2].y - 10}")
        live.do("frames 3")
        assert [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Beta", "Gamma"]
        live.do(f"mouse-move {name_x} {switches[1].y}")
        live.do("frames 3")
        # Moved in the list at once, saved only on release.
        assert [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Beta", "Gamma"]
        assert opened(live, r"Data\same.txt") == "from Beta"

        live.do(f"mouse-up {name_x} {switches[1].y}")
        live.do("frames 3")
        assert eventually(lambda: [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Gamma", "Beta"]), \
            settings(game)
        assert eventually(lambda: opened(live, r"Data\same.txt") == "from Gamma")

        def saves():
            live.do("sleep 1200")  # the log is flushed every second
            return game.log_messages().count("Config saved to settings.json")

        # A plain click on a name moves and saves nothing.
        before = saves()
        live.do(f"click {name_x} {switches[0].y}")
        live.do("frames 3")
        assert saves() == before

        # Dragging the top row further up moves nothing, yet the release still saves.
        live.do(f"mouse-down {name_x} {switches[0].y}")
        live.do("frames 3")
        live.do(f"mouse-move {name_x} {switches[0].y - 30}")
        live.do("frames 3")
        live.do(f"mouse-up {name_x} {switches[0].y - 30}")
        live.do("frames 3")
        assert saves() == before + 1
        assert [m["name"] for m in settings(game)["mods"]] == ["Alpha", "Gamma", "Beta"]


def test_the_reload_button_picks_up_a_new_mod_folder_and_a_new_archive(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, switches = shown(live)
        assert len(switches) == 1
        game.write("quendakit/Delta/Data/d.txt", "from Delta")
        with zipfile.ZipFile(game.path("quendakit/Echo.zip"), "w") as archive:
            archive.writestr("Data/e.txt", "from Echo")
        assert opened(live, r"Data\d.txt") != "from Delta"

        live.do(f"click {box[0] + 20} {box[1] + 19}")  # the first header button
        # The reload runs in the background (on a busy machine for many frames): its list shows once it is done.
        assert eventually(lambda: live.do("frames 2") and len(find_switches(live.screenshot(), box)) == 3), \
            "the window never listed the new mods"
        assert opened(live, r"Data\d.txt") == "from Delta"
        assert opened(live, r"Data\e.txt") == "from Echo"
        assert eventually(lambda: sorted(m["name"] for m in settings(game)["mods"]) == ["Alpha", "Delta", "Echo"]), \
            settings(game)
        assert settings(game)["mods"][0]["name"] == "Alpha"
        assert not game.path("quendakit/Echo.zip").exists()


def glyph_shapes(image, box, ink=450):
    """The distinct ink shapes on one text line: columns with pixels brighter than `ink` (the sum of the three
    channels), split at empty columns."""
    x0, y0, x1, y1 = box
    columns = []
    for x in range(x0, x1):
        columns.append(tuple(y for y in range(y0, y1) if sum(image.rgb(x, y)) > ink))
    shapes, current = set(), []
    for column in columns:
        if column:
            current.append(column)
        elif current:
            shapes.add(tuple(current))
            current = []
    return shapes


def test_picking_russian_stores_language_zero_and_draws_the_title_in_cyrillic(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]}, language=1)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        english, box, switches = shown(live)
        x0, y0, x1, _ = box
        # The title line lies between the header and the filter box, which stands 32 pixels high above the list.
        line = (x0 + 8, switches[0].y - 77, x0 + 420, switches[0].y - 52)
        english_shapes = glyph_shapes(english, line)

        combo = (x0 + 8 + 30 + 8 + 30 + 8 + 30, y0 + 19)
        live.do("click {} {}".format(*combo))
        live.do("frames 3")
        live.do("click {} {}".format(combo[0], y0 + 32 + 15))  # the popup's first item, "Русский"
        live.do(f"mouse-move {x0 - 50} {y0}")
        live.do("frames 4")
        assert eventually(lambda: settings(game)["language"] == 0), settings(game)
        russian = live.screenshot()
        russian_shapes = glyph_shapes(russian, line)
        assert russian_shapes != english_shapes
        # Glyphs the font lacked would all be drawn as one and the same fallback shape.
        assert len(russian_shapes) >= 12


def test_the_window_keeps_drawing_at_the_new_size_after_the_game_resizes_its_swap_chain(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        _, box, _ = shown(live)
        assert live.do("resize 1024 768").text.endswith("hr=0x00000000")
        live.do("frames 6")
        image = live.screenshot()
        assert (image.width, image.height) == (1024, 768)
        resized = image.overlay_box()
        assert resized is not None and resized[2] - resized[0] == 600
        assert resized[0] == box[0], "the window keeps the place it had"
        assert image.rgb(1000, 740) == image.rgb(5, 5), "the rest of the bigger picture is the game's"

        live.do("key insert")
        live.do("resize 1280 720")
        live.do("key insert")
        live.do("frames 6")
        again = live.screenshot()
        assert (again.width, again.height) == (1280, 720) and again.overlay_box() == box


def hovered_rows(image, switches) -> list:
    """Indexes of the rows whose switch is drawn in its hovered colour."""
    rows = []
    for i, switch in enumerate(switches):
        band = (switch.x0, switch.y - 3, switch.x1, switch.y + 4)
        hover = image.find(lambda c: near(c, SWITCH_ON_HOVER_RGB, 6) or near(c, SWITCH_OFF_HOVER_RGB, 6), band)
        if len(hover) > 10:
            rows.append(i)
    return rows


def test_the_hover_follows_the_pointer_out_of_the_game_window_and_across_hiding(tmp_path):
    # The UI library is told the pointer's position from the window's mouse messages while the pointer is in
    # the window; these are the moments those messages alone would leave it at a stale place.
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["b.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert live.do("resize 800 600").text.endswith("hr=0x00000000")
        image, box, switches = shown(live)
        assert len(switches) == 2 and hovered_rows(image, switches) == []

        live.do("mouse-move {} {}".format(*switches[0].centre))
        live.do("frames 6")
        assert hovered_rows(live.screenshot(), switches) == [0]

        # Out of the game window with no message to the window but the system's leave notice.
        live.do("cursor-to 1000 300")
        live.do("sleep 1500")
        live.do("frames 6")
        assert hovered_rows(live.screenshot(), switches) == []

        live.do("mouse-move {} {}".format(*switches[0].centre))
        live.do("frames 6")
        assert hovered_rows(live.screenshot(), switches) == [0]

        # Moved while the window was hidden: shown again, it hovers where the pointer is now.
        live.do("key insert")
        live.do("mouse-move {} {}".format(*switches[1].centre))
        live.do("frames 4")
        live.do("key insert")
        live.do("frames 6")
        assert hovered_rows(live.screenshot(), switches) == [1]


# The second row holds the teardown for a while between its steps, while the game goes on presenting frames.
@pytest.mark.parametrize("faults", ["install-fails", "install-fails,teardown-pause"])
def test_after_a_failed_start_the_overlay_is_gone_and_every_key_is_the_games_again(tmp_path, faults):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game, env={"QK_TEST_FAULT": faults}) as live:
        assert live.do("wait-log Quendakit unloading 30").text == "found"
        live.do("frames 10")
        live.messages()
        live.do("key insert")
        live.do("frames 6")
        assert "WM_KEYDOWN:0x2D" in live.messages()
        assert live.screenshot().overlay_box() is None
    messages = game.log_messages()
    assert messages.index("Hooks initialized") < messages.index("Quendakit unloading")


def test_a_stored_language_other_than_zero_or_one_leaves_the_selector_empty_until_a_pick(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]}, language=2)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        image, box, _ = shown(live)
        x0, y0 = box[0], box[1]
        preview = (x0 + 88, y0 + 8, x0 + 150, y0 + 30)

        def bright(picture):
            return len(picture.find(lambda c: sum(c) > 600, preview))

        assert bright(image) == 0
        title = (x0 + 8, y0 + 40, x0 + 300, y0 + 66)
        assert len(image.find(lambda c: sum(c) > 600, title)) > 50, "the window itself is in English"

        live.do(f"click {x0 + 114} {y0 + 19}")
        live.do("frames 3")
        live.do(f"click {x0 + 114} {y0 + 32 + 6 + 18 + 6 + 9}")  # the popup's second item, "English"
        live.do(f"mouse-move {x0 - 50} {y0}")
        live.do("frames 4")
        assert eventually(lambda: settings(game)["language"] == 1), settings(game)
        assert bright(live.screenshot()) > 20


# U+0416 CYRILLIC CAPITAL LETTER ZHE, U+4E2D a CJK ideograph, U+1F600 beyond the basic plane (two surrogates).
TYPED = ["0416", "4E2D", "1F600"]


def test_characters_outside_the_code_page_reach_the_game_intact_with_the_window_hidden_and_shown(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        live.do("frames 6")  # the first frames have put the overlay's window procedure in
        received, wanted = {}, {}
        for state in ("hidden", "shown"):
            if state == "shown":
                shown(live)
            for code in TYPED:
                result = live.do(f"char {code}")
                received[state, code] = (result["received"], result["unicode"])
                wanted[state, code] = (result["sent"], "yes")
        assert received == wanted


def test_a_set_up_that_failed_after_the_window_procedure_swap_is_retried_without_looping(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game, env={"QK_TEST_FAULT": "overlay-setup-throws-once"}) as live:
        assert live.do(READY).text == "found"
        live.do("frames 10")
        live.messages()
        live.do("key a")
        seen = live.messages()
        assert seen.count("WM_KEYDOWN:0x41") == 1 and seen.count("WM_KEYUP:0x41") == 1 and "WM_CHAR:0x61" in seen
        _, box, switches = shown(live)
        assert box[2] - box[0] == 600 and len(switches) == 1
        live.do("key escape")
        live.do("frames 4")
        assert live.screenshot().overlay_box() is None
    assert "Overlay frame failed" in game.log_messages()


def test_a_test_present_leaves_the_back_buffer_as_the_game_drew_it(tmp_path):
    game = make_game(tmp_path, {"Alpha": ["a.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        live.do("mouse-move 5 5")
        live.do("frames 6")
        assert live.do("present-test")["changed"] == "0"
        _, box, _ = shown(live)
        for _ in range(3):
            assert live.do("present-test")["changed"] == "0"
        live.do("frames 3")
        assert live.screenshot().overlay_box() == box, "real presents still show the window"


def row_labels(image, box, switches):
    """The ink of each row's number label (or drag marker), left of its switch."""
    return [glyph_shapes(image, (box[0] + 2, s.y - 9, s.x0 - 2, s.y + 10), ink=250) for s in switches]


def save_count(live, game):
    live.do("sleep 1200")  # the log is flushed every second
    return game.log_messages().count("Config saved to settings.json")


# Alpha and Gamma are on and give the same file, Beta is off: the switches show the order on screen.
STARTING = [("Alpha", True), ("Beta", False), ("Gamma", True)]


@pytest.mark.parametrize("key, held, passing, order", [
    ("escape", 2, [1, 0], ["Gamma", "Alpha", "Beta"]),
    ("insert", 2, [1, 0], ["Gamma", "Alpha", "Beta"]),
    ("escape", 0, [1, 2], ["Beta", "Gamma", "Alpha"]),
    ("insert", 0, [1, 2], ["Beta", "Gamma", "Alpha"]),
], ids=["escape-up", "insert-up", "escape-down", "insert-down"])
def test_hiding_the_window_mid_drag_ends_the_drag_where_the_mod_stands(tmp_path, key, held, passing, order):
    game = Game(tmp_path)
    for name, _ in STARTING:
        game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
    game.write("quendakit/settings.json", json.dumps(
        {"language": 1, "mods": [{"name": n, "enabled": on} for n, on in STARTING]}))
    enabled = dict(STARTING)
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert opened(live, r"Data\same.txt") == "from Alpha"
        image, box, switches = shown(live)
        assert [s.on for s in switches] == [on for _, on in STARTING]
        numbers = row_labels(image, box, switches)
        before = save_count(live, game)

        name_x = switches[0].x1 + 60
        live.do(f"mouse-down {name_x} {switches[held].y}")
        live.do("frames 3")
        for row in passing:
            live.do(f"mouse-move {name_x} {switches[row].y}")
            live.do("frames 3")
        dragging = live.screenshot()
        assert row_labels(dragging, box, switches) != numbers, "the drag markers stand in for the numbers"

        live.do(f"key {key}")
        live.do("frames 3")
        # The button comes up while the window is hidden: the game's release, not the window's.
        live.do(f"mouse-up {name_x} {switches[passing[-1]].y}")
        live.do("frames 3")
        assert eventually(lambda: [m["name"] for m in settings(game)["mods"]] == order), settings(game)
        assert eventually(lambda: opened(live, r"Data\same.txt") == "from " + next(n for n in order if enabled[n]))
        assert save_count(live, game) == before + 1

        image, _, again = shown(live)
        live.screenshot(f"shown-again-after-{key}-mid-drag.png")
        assert row_labels(image, box, again) == numbers, "the numbers are back"

        # The first click after showing again flips the top row's switch.
        live.do("click {} {}".format(*again[0].centre))
        assert eventually(lambda: settings(game)["mods"][0] == {"name": order[0], "enabled": not enabled[order[0]]}), \
            settings(game)


@pytest.mark.parametrize("width, height, when", [
    (800, 600, "shown"),
    (640, 480, "shown"),
    (640, 480, "hidden"),
    (640, 480, "before the first show"),
])
def test_after_the_game_window_shrinks_the_whole_window_stays_on_the_display(tmp_path, width, height, when):
    game = make_game(tmp_path, {"Alpha": ["a.txt"], "Beta": ["b.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        live.do("mouse-move 5 5")
        if when != "before the first show":
            _, box, _ = shown(live)
            if when == "hidden":
                live.do("key insert")
        assert live.do(f"resize {width} {height}").text.endswith("hr=0x00000000")
        live.do("mouse-move 5 5")
        if when != "shown":
            live.do("key insert")
        live.do("frames 6")
        image = live.screenshot(f"shrunk-to-{width}x{height}-{when.replace(' ', '-')}.png")
        assert (image.width, image.height) == (width, height)
        x0, y0, x1, y1 = moved = image.overlay_box()
        assert x1 - x0 == 600
        if when == "before the first show":
            assert abs((x0 + x1) / 2 - width / 2) <= 1 and abs((y0 + y1) / 2 - height / 2) <= 2
        else:
            # Moved the least distance that brings every edge inside.
            w, h = box[2] - box[0], box[3] - box[1]
            assert moved == (min(box[0], width - w), min(box[1], height - h),
                             min(box[0], width - w) + w, min(box[1], height - h) + h)
        assert 0 <= x0 and x1 <= width and 0 <= y0 and y1 <= height

        live.do(f"click {x1 - 8 - 13} {y0 + 19}")  # the close button, at the header's right end
        live.do("frames 4")
        assert live.screenshot().overlay_box() is None


def test_a_name_that_its_row_cuts_off_is_shown_whole_in_a_tooltip(tmp_path):
    cut = "A mod folder name far too long for its row in the list, which cuts it off somewhere in the middle"
    game = make_game(tmp_path, {"Short": ["a.txt"], cut: ["b.txt"]})
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        live.do("mouse-move 5 5")
        _, box, switches = shown(live)
        boxes = []
        for row, switch in enumerate(switches):
            live.do(f"mouse-move {switch.x1 + 100} {switch.y}")
            live.do("frames 4")
            boxes.append(live.screenshot(f"hovering-row-{row + 1}.png").overlay_box())
        assert boxes[0] == box, "a name that fits gets no tooltip"
        assert boxes[1][2] > box[2] + 100, "the tooltip with the whole name reaches past the window"

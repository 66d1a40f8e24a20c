"""Finding a mod in the overlay's list from the keyboard, in the simulated game: a filter typed into the box,
the highlighted mod switched with Space, and the game handed that mod's file. None of those keys reach the
game while the window is shown."""
import json

from harness import Game, LiveGame
from overlay_session import find_switches
from test_overlay import READY, eventually, opened, settings, shown


def test_a_typed_filter_and_space_switch_a_mod_on_and_the_game_gets_its_file(tmp_path):
    game = Game(tmp_path)
    for name in ("Alpha", "Winter Maps", "Base"):
        game.write(f"quendakit/{name}/Data/same.txt", f"from {name}")
    saved = [{"name": "Alpha", "enabled": False}, {"name": "Winter Maps", "enabled": False},
             {"name": "Base", "enabled": True}]
    game.write("quendakit/settings.json", json.dumps({"language": 1, "mods": saved}))
    with LiveGame(game) as live:
        assert live.do(READY).text == "found"
        assert opened(live, r"Data\same.txt") == "from Base"
        _, box, switches = shown(live)
        assert [s.on for s in switches] == [False, False, True]

        # The filter box stands right above the list: its rows begin one separator below it, the first
        # switch 11.5 pixels into the first row, and the box is 26 high with 6 pixels under it.
        live.do("click {} {}".format(box[0] + 100, switches[0].y - 31))
        live.do("frames 3")
        live.messages()
        # The characters alone: the sim's message loop translates a posted key-down into its character too.
        for character in "win":
            live.do(f"char {ord(character):04X}")
        live.do("frames 3")
        for key in ("enter", "down", "space"):
            live.do(f"key {key}")
            live.do("frames 3")

        assert eventually(lambda: opened(live, r"Data\same.txt") == "from Winter Maps")
        assert eventually(lambda: settings(game)["mods"][1] == {"name": "Winter Maps", "enabled": True}), \
            settings(game)
        seen = set(live.messages())
        assert not {"WM_CHAR:0x77", "WM_CHAR:0x69", "WM_CHAR:0x6E", "WM_CHAR:0x20", "WM_KEYDOWN:0x0D",
                    "WM_KEYDOWN:0x28", "WM_KEYDOWN:0x20"} & seen, seen
        assert "WM_KEYUP:0x20" in seen, "a key's release is the game's"
        live.do("frames 2")
        after = find_switches(live.screenshot(), box)
        assert [s.on for s in after] == [True], "only the filtered row is shown, switched on"

"""Makes docs/screenshots/find.png (or the file given): the mod manager window over the simulated game with a
filter typed into its box and the details of one shown mod open under the pointer. Uses the Windows build in
$QK_BUILD_WINDOWS (default build/windows); build it first."""
import json
import sys
import tempfile
from pathlib import Path

from screenshot_kit import TOP, write_window

sys.path.insert(0, str(TOP / "tests"))
sys.path.insert(0, str(TOP / "tests" / "e2e"))
from harness import Game, LiveGame, session  # noqa: E402
from overlay_session import find_switches  # noqa: E402

# Name, enabled, {file: size in KiB}.
MODS = [
    ("HD Textures", True, {"Data/Textures/hull.dds": 2048, "Data/Textures/sky.dds": 1024}),
    ("Winter Maps", True, {"Data/Maps/arctic.map": 3500, "Data/Textures/snow.dds": 900,
                           "Data/Textures/sky.dds": 512}),
    ("Better Sounds", True, {"Data/Sounds/gun.wav": 300}),
    ("Desert Maps", False, {"Data/Maps/dunes.map": 2700}),
    ("Classic Crosshair", True, {"Data/Gui/crosshair.dds": 16}),
    ("Night Maps", True, {"Data/Maps/night.map": 1900}),
]
# What an import would have recorded for the mods it unpacked.
ORIGINS = {"Winter Maps": {"archive": "Winter Maps.7z", "date": "2026-12-14"},
           "Night Maps": {"archive": "Night Maps.zip", "date": "2026-12-02"}}
TYPED = "maps"
HOVERED = 0  # Winter Maps, the first shown row


def main(out: Path):
    with tempfile.TemporaryDirectory() as tmp, session():
        game = Game(Path(tmp))
        for name, _, files in MODS:
            for file, kib in files.items():
                game.write(f"quendakit/{name}/{file}", "x" * (kib * 1024))
        game.write("quendakit/settings.json",
                   json.dumps({"language": 1, "mods": [{"name": n, "enabled": e} for n, e, _ in MODS]}))
        game.write("quendakit/quendakit.origins.json", json.dumps(ORIGINS))
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.do("key insert")
            live.do("frames 10")
            image = live.screenshot()
            box = image.overlay_box()
            first = find_switches(image, box)[0]
            # The filter box stands right above the list (see tests/e2e/test_overlay_find.py).
            live.do(f"click {box[0] + 100} {first.y - 31}")
            live.do("frames 3")
            for character in TYPED:
                live.do(f"char {ord(character):04X}")
                live.do("frames 2")
            live.do("key enter")
            live.do("frames 3")
            row = find_switches(live.screenshot(), box)[HOVERED]
            live.do(f"mouse-move {row.x1 + 40} {row.y}")
            live.do("frames 10")
            image = live.screenshot()
    out.parent.mkdir(parents=True, exist_ok=True)
    write_window(image, out)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "screenshots" / "find.png")

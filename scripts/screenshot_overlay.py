"""Makes docs/overlay.png (or the file given): the mod manager window open over the simulated game, with a few
example mods, cropped to the window and a margin of the game's picture. Uses the Windows build in
$QK_BUILD_WINDOWS (default build/windows); build it first."""
import json
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

MODS = [("HD Textures", True), ("Better Sounds", True), ("Classic Crosshair", False), ("Winter Maps", True),
        ("Russian Voices", True)]
MARGIN = 24


def main(out: Path):
    with tempfile.TemporaryDirectory() as tmp, session():
        game = Game(Path(tmp))
        for name, _ in MODS:
            game.write(f"quendakit/{name}/Data/readme.txt", name)
        game.write("quendakit/settings.json",
                   json.dumps({"language": 1, "mods": [{"name": n, "enabled": e} for n, e in MODS]}))
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.do("key insert")
            live.do("frames 10")
            image = live.screenshot()
    x0, y0, x1, y1 = image.overlay_box()
    box = (max(0, x0 - MARGIN), max(0, y0 - MARGIN), min(image.width, x1 + MARGIN), min(image.height, y1 + MARGIN))
    image.write(out, box)
    print(f"wrote {out} ({box[2] - box[0]}x{box[3] - box[1]})")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "overlay.png")

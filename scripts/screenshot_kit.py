"""What the screenshot scripts share: the simulated game with example mods and the mod manager window open over
it, and the picture cropped to that window with a margin of the game's picture around it."""
import json
import sys
import tempfile
from contextlib import contextmanager
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

MARGIN = 24


@contextmanager
def overlay_open(mods):
    """Yields (game, live): the game with `mods`, (name, enabled, files) in their saved order, each file
    holding its mod's name, running the product DLL with the window open and ten frames drawn."""
    with tempfile.TemporaryDirectory() as tmp, session():
        game = Game(Path(tmp))
        for name, _, files in mods:
            for file in files:
                game.write(f"quendakit/{name}/{file}", name)
        game.write("quendakit/settings.json",
                   json.dumps({"language": 1, "mods": [{"name": n, "enabled": e} for n, e, _ in mods]}))
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.do("key insert")
            live.do("frames 10")
            yield game, live


def write_window(image, out: Path):
    """Writes the window of `image` and MARGIN pixels of the game around it to `out`."""
    x0, y0, x1, y1 = image.overlay_box()
    box = (max(0, x0 - MARGIN), max(0, y0 - MARGIN), min(image.width, x1 + MARGIN), min(image.height, y1 + MARGIN))
    image.write(out, box)
    print(f"wrote {out} ({box[2] - box[0]}x{box[3] - box[1]})")

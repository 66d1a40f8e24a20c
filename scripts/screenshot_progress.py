"""Makes docs/screenshots/reload-unpacking-progress.png (or the file given): the mod manager window while the
reload button's background import unpacks a large archive, with its progress line under the list and the
reload button resting. Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first."""
import json
import random
import sys
import tempfile
import zipfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests"))
from harness import Game, LiveGame, session  # noqa: E402

MODS = [("HD Textures", True), ("Better Sounds", True), ("Classic Crosshair", False), ("Russian Voices", True)]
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
            box = live.screenshot().overlay_box()
            rng = random.Random(15)
            with zipfile.ZipFile(game.path("quendakit/Winter Maps.zip"), "w", zipfile.ZIP_STORED) as archive:
                for i in range(30):
                    archive.writestr(f"Data/maps/part{i}.bin", rng.randbytes(10 << 20))
            live.do(f"mouse-move {box[0] + 300} {box[1] + 150}")
            live.do(f"click {box[0] + 20} {box[1] + 19}")  # the reload button
            live.do("mouse-move 40 40")  # off the window: no hover colours in the picture
            live.do("sleep 400")
            live.do("frames 2")
            image = live.screenshot()
            live.do("wait-log Winter Maps.zip archive successfully deleted 300")
    x0, y0, x1, y1 = image.overlay_box()
    box = (max(0, x0 - MARGIN), max(0, y0 - MARGIN), min(image.width, x1 + MARGIN), min(image.height, y1 + MARGIN))
    image.write(out, box)
    print(f"wrote {out} ({box[2] - box[0]}x{box[3] - box[1]})")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "screenshots" / "reload-unpacking-progress.png")

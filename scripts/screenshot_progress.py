"""Makes docs/screenshots/reload-unpacking-progress.png (or the file given): the mod manager window while the
reload button's background import unpacks a large archive, with its progress line under the list and the
reload button resting. Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first."""
import random
import sys
import zipfile
from pathlib import Path

from screenshot_kit import TOP, overlay_open, write_window

MODS = [("HD Textures", True), ("Better Sounds", True), ("Classic Crosshair", False), ("Russian Voices", True)]


def main(out: Path):
    with overlay_open([(name, enabled, ["Data/readme.txt"]) for name, enabled in MODS]) as (game, live):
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
    write_window(image, out)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "screenshots" / "reload-unpacking-progress.png")

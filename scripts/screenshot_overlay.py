"""Makes docs/overlay.png (or the file given): the mod manager window open over the simulated game, with a few
example mods, cropped to the window and a margin of the game's picture. Uses the Windows build in
$QK_BUILD_WINDOWS (default build/windows); build it first."""
import sys
from pathlib import Path

from screenshot_kit import TOP, overlay_open, write_window

MODS = [("HD Textures", True), ("Better Sounds", True), ("Classic Crosshair", False), ("Winter Maps", True),
        ("Russian Voices", True)]


def main(out: Path):
    with overlay_open([(name, enabled, ["Data/readme.txt"]) for name, enabled in MODS]) as (_, live):
        image = live.screenshot()
    write_window(image, out)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "overlay.png")

"""Makes docs/screenshots/conflicts.png (or the file given): the mod manager window over the simulated game with
mods that share files, their conflict markers, and one marker's tooltip open. Uses the Windows build in
$QK_BUILD_WINDOWS (default build/windows); build it first."""
import sys
from pathlib import Path

from screenshot_kit import TOP, overlay_open, write_window

sys.path.insert(0, str(TOP / "tests" / "e2e"))
from overlay_session import find_switches  # noqa: E402

MODS = {
    "HD Textures": ["Data/Textures/hull.dds", "Data/Textures/sky.dds", "Data/Textures/water.dds"],
    "Better Sounds": ["Data/Sounds/gun.wav", "Data/Sounds/engine.wav"],
    "Classic Crosshair": ["Data/Gui/crosshair.dds"],
    "Winter Maps": ["Data/Textures/sky.dds", "Data/Textures/water.dds", "Data/Maps/arctic.map",
                    "Data/Textures/snow.dds"],
    "Russian Voices": ["Data/Sounds/engine.wav", "Data/Voices/ru.bank"],
}
HOVERED = 3  # Winter Maps


def main(out: Path):
    with overlay_open([(name, True, files) for name, files in MODS.items()]) as (_, live):
        image = live.screenshot()
        box = image.overlay_box()
        row = find_switches(image, box)[HOVERED]
        # The marker is the row's rightmost drawing: walk back from the window's right edge to it.
        background = image.rgb(box[2] - 12, row.y)
        xs = [x for x in range(row.x1 + 10, box[2] - 12)
              if any(abs(a - b) > 24 for dy in range(-4, 5)
                     for a, b in zip(image.rgb(x, row.y + dy), background))]
        live.do(f"mouse-move {max(xs) - 12} {row.y}")
        live.do("frames 10")
        image = live.screenshot()
    out.parent.mkdir(parents=True, exist_ok=True)
    write_window(image, out)


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "screenshots" / "conflicts.png")

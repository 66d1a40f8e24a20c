"""Makes docs/screenshots/conflicts.png (or the file given): the mod manager window over the simulated game with
mods that share files, their conflict markers, and one marker's tooltip open. Uses the Windows build in
$QK_BUILD_WINDOWS (default build/windows); build it first."""
import json
import sys
import tempfile
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TOP / "tests"))
sys.path.insert(0, str(TOP / "tests" / "e2e"))
from harness import Game, LiveGame, session  # noqa: E402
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
MARGIN = 24


def main(out: Path):
    with tempfile.TemporaryDirectory() as tmp, session():
        game = Game(Path(tmp))
        for name, files in MODS.items():
            for file in files:
                game.write(f"quendakit/{name}/{file}", name)
        game.write("quendakit/settings.json",
                   json.dumps({"language": 1, "mods": [{"name": n, "enabled": True} for n in MODS]}))
        with LiveGame(game, dll="product") as live:
            assert live.do("wait-log Hooks initialized 60").text == "found"
            live.do("key insert")
            live.do("frames 10")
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
    x0, y0, x1, y1 = image.overlay_box()
    crop = (max(0, x0 - MARGIN), max(0, y0 - MARGIN), min(image.width, x1 + MARGIN), min(image.height, y1 + MARGIN))
    out.parent.mkdir(parents=True, exist_ok=True)
    image.write(out, crop)
    print(f"wrote {out} ({crop[2] - crop[0]}x{crop[3] - crop[1]})")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else TOP / "docs" / "screenshots" / "conflicts.png")

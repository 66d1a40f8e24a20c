#!/usr/bin/env bash
# Makes docs/overlay.png: the mod manager window open over the simulated game, with a few example mods,
# cropped to the window and a margin of the game's picture. Uses the Windows build in $QK_BUILD_WINDOWS
# (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
out=${1:-$top/docs/overlay.png}
run() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" "$@"
  else
    "$@"
  fi
}
run python3 - "$top" "$out" <<'PY'
import json, struct, sys, tempfile, zlib
from pathlib import Path

top, out = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(top / "tests" / "e2e"))
from harness import Game, keep_wine_server
from overlay_session import LiveGame

mods = [("HD Textures", True), ("Better Sounds", True), ("Classic Crosshair", False), ("Winter Maps", True),
        ("Russian Voices", True)]
keep_wine_server()
with tempfile.TemporaryDirectory() as tmp:
    game = Game(Path(tmp))
    for name, _ in mods:
        game.write(f"quendakit/{name}/Data/readme.txt", name)
    game.write("quendakit/settings.json",
               json.dumps({"language": 1, "mods": [{"name": n, "enabled": e} for n, e in mods]}))
    with LiveGame(game, dll="product") as live:
        assert live.do("wait-log Hooks initialized 60").text == "found"
        live.do("key insert")
        live.do("frames 10")
        image = live.screenshot()
    x0, y0, x1, y1 = image.overlay_box()
    m = 24
    x0, y0, x1, y1 = max(0, x0 - m), max(0, y0 - m), min(image.width, x1 + m), min(image.height, y1 + m)
    raw = b"".join(b"\0" + image.rows[y][x0 * 4:x1 * 4] for y in range(y0, y1))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", x1 - x0, y1 - y0, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(png)
    print(f"wrote {out} ({x1 - x0}x{y1 - y0})")
PY

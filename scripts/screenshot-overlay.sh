#!/usr/bin/env bash
# Makes docs/overlay.png: the mod manager window open over the simulated game, with a few example mods,
# cropped to the window and a margin of the game's picture. Uses the Windows build in $QK_BUILD_WINDOWS
# (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
python3 "$top/scripts/screenshot_overlay.py" "${1:-$top/docs/overlay.png}"

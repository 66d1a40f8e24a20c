#!/usr/bin/env bash
# Overlay speed under Wine: the overlay's own CPU time per frame (UI frame from the backends' new-frame calls
# to ImGui::Render, from the test DLL's frame log) hidden and visible with 50 mods, and the simulated game's
# frame rate unlimited (--fps 0) without the DLL, with the overlay hidden, with the window visible, and visible
# once the pointer has moved over the game window, in rounds side by side. Prints each figure beside its
# baseline and goal. QK_BENCH_ROUNDS=1 is a quick look.
# Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
# A prefix of its own: its Wine server serves only the measured game, not other tests running meanwhile.
export QK_WINEPREFIX=${QK_BENCH_WINEPREFIX:-$top/build/bench-wineprefix}
source "$top/tests/harness/wine.sh"
start_wine_session
trap stop_wine_session EXIT
python3 "$top/bench/overlay_bench.py" "${@}"

#!/usr/bin/env bash
# The game's frames while a 100 MB archive is unpacked: the simulated game's longest frame from the press of
# the reload button until the new mod is served, against its median frame without the DLL (goal: no frame
# longer than twice that median). Prints each figure beside its baseline and goal.
# Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
# A prefix of its own: its Wine server serves only the measured game, not other tests running meanwhile.
export QK_WINEPREFIX=${QK_BENCH_WINEPREFIX:-$top/build/bench-wineprefix}
source "$top/tests/harness/wine.sh"
start_wine_session
trap stop_wine_session EXIT
python3 "$top/bench/reload_bench.py" "${@}"

#!/usr/bin/env bash
# The game's frames while a 100 MB archive is unpacked: the simulated game's longest frame from the press of
# the reload button until the new mod is served, against its median frame without the DLL (goal: no frame
# longer than twice that median). Prints each figure beside its baseline and goal.
# Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/harness/wine.sh"
start_bench_wine_session
python3 "$top/bench/reload_bench.py" "${@}"

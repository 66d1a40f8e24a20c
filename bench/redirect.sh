#!/usr/bin/env bash
# File redirection speed: the function locator's two scans over a 128 MB image (native, beside the
# plain byte loops), and the cost a hooked file function adds per call (under Wine, when the Windows
# build is present). Prints each figure beside its baseline and goal.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/redirect-bench"

cmake --preset native-release -B "$build" -DQK_MODULES="platform;base;settings;mods;redirect"  >/dev/null
cmake --build "$build" -j2 --target redirect_locator_bench >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/tests/redirect/redirect_locator_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json" 2>/dev/null

python3 "$top/bench/redirect_locator.py" "$json"

# The hooks' cost per call needs the Windows build (the product DLL and the simulated game) and Wine.
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
python3 "$top/bench/redirect_hooks.py"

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

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
names = {0: "File::CompressedCreate", 1: "tb::LowLevelFileApi::IsRegularFile"}
ok = True
print("locator scans over a 128 MB image (median of 5, GB/s = 1e9 bytes/s)")
for scan in ("stringSearch", "referenceSearch"):
    for arg, name in names.items():
        fast = runs[f"{scan}Fast/{arg}_median"]
        plain = runs[f"{scan}Plain/{arg}_median"]
        f, p = fast["bytes_per_second"] / 1e9, plain["bytes_per_second"] / 1e9
        good = f >= 8 and f >= 3 * p
        ok &= good
        print(f"  {scan:16} {name:36} fast {f:6.2f} GB/s  plain loop {p:5.2f} GB/s  x{f / p:4.1f}"
              f"  goal >= 8 GB/s and >= x3  {'met' if good else 'MISSED'}  ({fast.get('label', '')})")
print("all locator goals met" if ok else "some locator goals MISSED")
PY

# The hooks' cost per call needs the Windows build (the product DLL and the simulated game) and Wine.
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
python3 "$top/bench/redirect_hooks.py"

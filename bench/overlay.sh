#!/usr/bin/env bash
# Overlay speed: natively, the window's UI time per frame with 50 and 10,000 mods and with a filter typed at
# 10,000; under Wine, the overlay's own CPU time per frame (UI frame from the backends' new-frame calls
# to ImGui::Render, from the test DLL's frame log) hidden and visible with 50 mods, and the simulated game's
# frame rate unlimited (--fps 0) without the DLL, with the overlay hidden, with the window visible, and visible
# once the pointer has moved over the game window, in rounds side by side. Prints each figure beside its
# baseline and goal. QK_BENCH_ROUNDS=1 is a quick look.
# Uses the Windows build in $QK_BUILD_WINDOWS (default build/windows); build it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# First, natively: the window's UI time per frame drawn headless over 50 and over 10,000 mods, and over
# 10,000 while a filter is typed (Google Benchmark, CPU time of NewFrame, the window and Render; the Wine rows
# below cannot make 10,000 mod folders quickly).
native="$top/build/overlay-release"
cmake --preset native-release -B "$native" -DQK_MODULES="platform;base;settings;mods;overlay" >/dev/null
cmake --build "$native" -j2 --target mod_window_benchmark >/dev/null
# The figures go to a file of their own: the mod list's log lines go to standard output.
"$native/tests/overlay/mod_window_benchmark" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$native/window.json" --benchmark_out_format=json >/dev/null
python3 - "$native/window.json" <<'PY'
import json, sys
medians = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"]
runs = {b["run_name"]: b["cpu_time"] for b in medians}
allocs = {b["run_name"]: b.get("allocs_per_frame", 0) for b in medians}
few, many = runs["BM_WindowFrame/50"], runs["BM_WindowFrame/10000"]
print(f"window UI time per frame, 10,000 mods (native, headless)  {many:.1f} us  50 mods {few:.1f} us  "
      f"<= {few * 1.1:.1f} us (50-mod figure + 10% noise)  {'ok' if many <= few * 1.1 else 'MISSED'}")
typing = runs["BM_WindowFrameTypingFilter/10000"]
print(f"window UI time per frame, 10,000 mods, a filter typed every frame (native, headless)  {typing:.1f} us  "
      f"beside {many:.1f} us without  <= 1500.0 us  {'ok' if typing <= 1500.0 else 'MISSED'}  "
      f"allocations per frame {allocs['BM_WindowFrameTypingFilter/10000']:.0f} "
      f"(without a filter {allocs['BM_WindowFrame/10000']:.0f})")
PY
source "$top/tests/harness/wine.sh"
start_bench_wine_session
python3 "$top/bench/overlay_bench.py" "${@}"

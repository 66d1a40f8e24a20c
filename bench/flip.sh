#!/usr/bin/env bash
# A switch flipped at 10,000 mods that all provide the same 10 files. Natively: the window's frames drawn
# headless with the mod manager's per-frame update while a game thread asks for a shared file, the processor
# time of the longest frame from the flip on against the median frame, the time until the game gets the new
# winner, and the flip as it was (saved and walked inside the frame); the memory of the conflict counts and of
# the files catalog, and what counting costs a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native="$top/build/overlay-release"
cmake --preset native-release -B "$native" -DQK_MODULES="platform;base;settings;mods;overlay" >/dev/null
cmake --build "$native" -j2 --target flip_benchmark >/dev/null
"$native/tests/overlay/flip_benchmark" >"$native/flip.txt" 2>/dev/null
python3 - "$native/flip.txt" <<'PY'
import sys
import re
# The figures are "name value" lines; the mod list's log lines go to the same output.
f = {m[1]: float(m[2]) for m in (re.fullmatch(r"([a-z_]+) ([0-9.]+)", line.strip()) for line in open(sys.argv[1])) if m}
def row(what, value, baseline, goal, ok):
    print(f"{what:<52} {value:>14}  {baseline:<34} {goal:<22} {'ok' if ok else 'MISSED'}")
ratio = f["longest_frame_cpu_ms"] / f["median_frame_cpu_ms"]
row("flip at 10,000 mods: longest frame (CPU, native)", f"{f['longest_frame_cpu_ms']:.3f} ms",
    f"median UI frame {f['median_frame_cpu_ms']:.3f} ms (x{ratio:.1f})", "< 1 ms added", f["longest_frame_cpu_ms"] < 1.0)
row("  the flip as it was: saved and walked in the frame", f"{f['before_frame_ms']:.0f} ms", "-", "reference", True)
row("flip at 10,000 mods: game gets the new winner", f"{f['latency_ms']:.1f} ms", "-", "<= 50 ms", f["latency_ms"] <= 50)
row("conflict counts at 10,000 mods", f"{f['count_bytes'] / 2**20:.2f} MiB", f"index {f['index_bytes'] / 2**10:.1f} KiB",
    "<= 16 MiB", f["count_bytes"] <= 16 * 2**20)
row("files catalog at 10,000 mods x 10 files", f"{f['catalog_bytes'] / 2**20:.2f} MiB", "-", "report", True)
cost = f["build_counted_ms"] / f["build_plain_ms"] - 1
row("  counts' cost in a build from memory", f"+{cost * 100:.0f}%", f"build without {f['build_plain_ms']:.1f} ms",
    "report (disk rebuild: mods.sh)", True)
row("conflict details of one mod (hover)", f"{f['details_ms']:.1f} ms", f"{f['details_mods']:.0f} other mods", "report", True)
PY

#!/usr/bin/env bash
# Speed and memory of the mod manager: file index lookups, index rebuild, a reload dropping many stale saved
# names and archive import, each printed
# beside its baseline and its goal. Builds its own optimised native tree (build/mods-release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/mods-release"
out="$build/bench-results"
cmake --preset native-release -B "$build" -DQK_MODULES="platform;base;settings;mods" >/dev/null
cmake --build "$build" -j2 --target index_benchmark rebuild_benchmark mod_list_benchmark import_benchmark >/dev/null
mkdir -p "$out"
bin="$build/tests/mods"
"$bin/index/index_benchmark" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out/index.json"
"$bin/index/rebuild_benchmark" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out/rebuild.json"
"$bin/list/mod_list_benchmark" --benchmark_format=json >"$out/mod_list.json"
"$bin/import/import_benchmark" --benchmark_format=json >"$out/import.json"

python3 "$top/bench/mods_report.py" "$out"

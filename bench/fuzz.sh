#!/usr/bin/env bash
# Long fuzz runs: each libFuzzer program (tests/fuzz/) for a fixed number of inputs, starting from its seed
# corpus. Prints the runs made, the time taken and the findings per program; a finding is kept in
# build/native-fuzz/long/<program>/crash-* and makes the script fail.
# QK_FUZZ_SCALE multiplies every run count (default 1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/native-fuzz"
scale=${QK_FUZZ_SCALE:-1}

cmake --preset native-fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 >/dev/null

# program and inputs; the settings and archive programs write files for every input and are slower.
programs=(
  "settings_fuzz 20000"
  "archive_import_fuzz 200000"
  "mod_names_fuzz 2000000"
  "game_path_key_fuzz 2000000"
  "function_locator_fuzz 1000000"
  "parse_version_fuzz 2000000"
  "release_answer_fuzz 200000"
)
status=0
printf '  %-24s %12s %8s %9s\n' program runs seconds findings
for entry in "${programs[@]}"; do
  set -- $entry
  name=$1 runs=$(($2 * scale))
  out="$build/long/$name"
  rm -f "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*
  log=$(mktemp)
  start=$(date +%s)
  rc=0
  bash "$top/tests/fuzz/run_fuzz.sh" "$build/tests/fuzz/$name" "$top/tests/fuzz/corpus/$name" "$out" \
    -runs="$runs" >"$log" 2>&1 || rc=$?
  seconds=$(($(date +%s) - start))
  done_runs=$(sed -n 's/.*stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  findings=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '  %-24s %12s %8s %9s\n' "$name" "${done_runs:-?}" "$seconds" "$findings"
  if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
    status=1
    grep -m3 -E 'ERROR|fuzz:|SUMMARY' "$log" | sed 's/^/    /' || true
  fi
  rm -f "$log"
done
[ $status -eq 0 ] && echo "no findings" || echo "FINDINGS: see build/native-fuzz/long/"
exit $status

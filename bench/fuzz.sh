#!/usr/bin/env bash
# Fuzz runs of each libFuzzer program (tests/fuzz/), starting from its seed corpus.
#
#   bench/fuzz.sh                      every program for a fixed number of inputs (QK_FUZZ_SCALE multiplies
#                                      them, default 1); new inputs stay in build/native-fuzz/long/<program>/
#   bench/fuzz.sh --long SECONDS [PROGRAM...]
#                                      every program (or those named) for SECONDS (or QK_FUZZ_MAX_RUNS inputs,
#                                      default 10,000,000, whichever comes first); then the new inputs are
#                                      merged into the corpus in the repository (tests/fuzz/corpus/<program>/),
#                                      minimised, so the next run starts where this one ended; a program
#                                      stopped early (kill -INT of the fuzz program itself, not of this
#                                      script) still has its new inputs merged
#
# Prints the inputs run, the edges covered and the findings per program; a finding is kept in
# build/native-fuzz/long/<program>/ (crash-*, leak-*, timeout-*, oom-*) and makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/native-fuzz"
scale=${QK_FUZZ_SCALE:-1}
long=
if [ "${1:-}" = "--long" ]; then
  long=${2:?usage: bench/fuzz.sh --long SECONDS_PER_PROGRAM}
  [[ $long =~ ^[0-9]+$ ]] || { echo "SECONDS must be a whole number" >&2; exit 2; }
  shift 2
fi
chosen=("$@")
max_runs=${QK_FUZZ_MAX_RUNS:-10000000}
# The settings and archive programs write files for every input; on a disk each save waits for the disk and
# they run five times slower than in memory. Their scratch folders go where TMPDIR says, and they leave them
# behind, so the script gives them one of its own.
memory=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && memory=/dev/shm
TMPDIR=$(mktemp -d "${TMPDIR:-$memory}/qk-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

cmake --preset native-fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 >/dev/null

# program and inputs of the short mode; the settings and archive programs write files for every input and
# are slower.
programs=(
  "settings_fuzz 20000"
  "settings_repair_fuzz 50000"
  "archive_import_fuzz 200000"
  "stream_archive_fuzz 200000"
  "zip_layout_fuzz 2000000"
  "archive_end_fuzz 2000000"
  "mod_names_fuzz 2000000"
  "game_path_key_fuzz 2000000"
  "function_locator_fuzz 1000000"
  "parse_version_fuzz 2000000"
  "release_answer_fuzz 200000"
)

# Seeds named by hand (regression inputs, the seeds of make_corpus.py) stay in the corpus whatever the
# merge finds; inputs the fuzzer found are named by their SHA-1 and stay only while they add coverage.
is_found_name() { [[ $1 =~ ^[0-9a-f]{40}$ ]]; }

# merge PROGRAM CORPUS NEW: CORPUS becomes its named seeds and a minimal set of the rest and NEW that
# covers all they cover. Prints the corpus size before and after.
merge() {
  local program=$1 corpus=$2 new=$3 fresh before after f
  fresh=$(mktemp -d)
  before=$(find "$corpus" -maxdepth 1 -type f | wc -l)
  for f in "$corpus"/*; do
    [ -f "$f" ] && ! is_found_name "$(basename "$f")" && cp "$f" "$fresh/"
  done
  local rest
  rest=$(mktemp -d)
  for f in "$corpus"/*; do
    [ -f "$f" ] && is_found_name "$(basename "$f")" && cp "$f" "$rest/"
  done
  # Inputs already in the first folder are kept; from the others only those adding coverage are copied.
  (cd "$(dirname "$new")" && "$program" -merge=1 "$fresh" "$rest" "$new" >"$new.merge.log" 2>&1)
  find "$corpus" -maxdepth 1 -type f -delete
  find "$fresh" -maxdepth 1 -type f -exec cp -t "$corpus" {} +
  after=$(find "$corpus" -maxdepth 1 -type f | wc -l)
  rm -rf "$fresh" "$rest"
  echo "$before $after"
}

status=0
if [ -n "$long" ]; then
  echo "fuzzing every program for ${long} s (at most $max_runs inputs); corpus merged into tests/fuzz/corpus/"
  printf '  %-24s %12s %8s %8s %7s %15s %9s\n' program runs seconds cpu-s edges corpus findings
else
  printf '  %-24s %12s %8s %7s %9s\n' program runs seconds edges findings
fi
# A long campaign may be spread over several runs, a few programs at a time.
if [ ${#chosen[@]} -gt 0 ]; then
  selected=()
  for name in "${chosen[@]}"; do
    match=$(printf '%s\n' "${programs[@]}" | grep -E "^$name " || true)
    [ -n "$match" ] || { echo "no fuzz program named $name" >&2; exit 2; }
    selected+=("$match")
  done
  programs=("${selected[@]}")
fi

for entry in "${programs[@]}"; do
  set -- $entry
  name=$1 runs=$(($2 * scale))
  program="$build/tests/fuzz/$name"
  corpus="$top/tests/fuzz/corpus/$name"
  out="$build/long/$name"
  mkdir -p "$corpus" "$out"
  rm -f "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*
  log=$(mktemp)
  start=$(date +%s)
  rc=0
  if [ -n "$long" ]; then
    new="$out/new"
    rm -rf "$new"
    mkdir -p "$new"
    # New inputs go to a folder of their own, read after the corpus: the corpus is changed only by the merge.
    # The campaign's measure is processor time (the machine may be doing other work meanwhile), so the
    # program's own user and system seconds are kept beside the wall-clock ones.
    TIMEFORMAT='cpu-seconds %U %S'
    { time (cd "$out" && "$program" -artifact_prefix="$out/" -print_final_stats=1 -max_total_time="$long" \
      -runs="$max_runs" "$new" "$corpus" >"$log" 2>&1); } 2>"$log.cpu" || rc=$?
    # libFuzzer's answer to an interrupt: its statistics are printed and what it found so far is sound.
    stopped=
    if [ "$rc" -eq 72 ]; then stopped=" (stopped)" rc=0; fi
  else
    bash "$top/tests/fuzz/run_fuzz.sh" "$program" "$corpus" "$out" -runs="$runs" >"$log" 2>&1 || rc=$?
  fi
  seconds=$(($(date +%s) - start))
  done_runs=$(sed -n 's/.*stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
  edges=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ -n "$long" ]; then
    sizes="-"
    if [ "$findings" -eq 0 ] && [ "$rc" -eq 0 ]; then
      read -r before after < <(merge "$program" "$corpus" "$new")
      sizes="$before -> $after"
    fi
    cpu=$(awk '/^cpu-seconds/ { printf "%.0f", $2 + $3 }' "$log.cpu" 2>/dev/null || true)
    rm -f "$log.cpu"
    printf '  %-24s %12s %8s %8s %7s %15s %9s\n' "$name" "${done_runs:-?}" "$seconds" "${cpu:-?}" "${edges:-?}" \
      "$sizes" "$findings$stopped"
  else
    printf '  %-24s %12s %8s %7s %9s\n' "$name" "${done_runs:-?}" "$seconds" "${edges:-?}" "$findings"
  fi
  if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
    status=1
    grep -m3 -E 'ERROR|fuzz:|SUMMARY' "$log" | sed 's/^/    /' || true
  fi
  rm -f "$log"
done
[ $status -eq 0 ] && echo "no findings" || echo "FINDINGS: see build/native-fuzz/long/"
exit $status

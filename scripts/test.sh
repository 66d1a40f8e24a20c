#!/usr/bin/env bash
# Sets up everything and runs the whole test suite: native unit tests with
# AddressSanitizer and UBSan, the concurrency tests under ThreadSanitizer, and
# the Windows tests and end-to-end tests (the real DLL in the simulated game)
# under Wine. Exits non-zero when any test fails. Ends with the time each phase
# took, so that a slower set-up, build or test run shows at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${QK_JOBS:-$(nproc)}

phases=()
phase_start=$SECONDS
# Records the phase that ends now; the table is printed however the script ends.
end_phase() {
  phases+=("$(printf '%-22s %4d:%02d' "$1" $(((SECONDS - phase_start) / 60)) $(((SECONDS - phase_start) % 60)))")
  phase_start=$SECONDS
}
print_phases() {
  echo
  echo "== time per phase"
  local line
  for line in "${phases[@]}"; do echo "   $line"; done
  printf '   %-22s %4d:%02d\n' total $((SECONDS / 60)) $((SECONDS % 60))
}
finish() {
  local status=$?
  [ "$(type -t stop_wine_session)" = function ] && stop_wine_session
  print_phases
  exit "$status"
}
trap finish EXIT

bash scripts/setup.sh
end_phase "set-up"

cmake --preset native -DQK_MODULES=all >/dev/null
cmake --build --preset native -j"$jobs"
end_phase "build native"
cmake --preset native-tsan -DQK_MODULES="platform;base;settings;mods;hookkit" >/dev/null
cmake --build --preset native-tsan -j"$jobs"
end_phase "build native-tsan"
# The fuzz programs, each run briefly from its seed corpus (bench/fuzz.sh runs them long).
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j"$jobs"
end_phase "build native-fuzz"
cmake --preset windows -DQK_MODULES=all >/dev/null
cmake --build --preset windows -j"$jobs"
end_phase "build windows"

source tests/harness/wine.sh
start_wine_session

# One CTest run over the build folders, so that one summary closes it.
cat > build/CTestTestfile.cmake <<EOT
subdirs("native" "native-tsan" "native-fuzz" "windows")
EOT
# The end-to-end files run in lanes, each a Wine prefix and X display of its own. A file mostly waits for its
# game, which takes about a third of a core: two lanes even on two cores (the files in half the time, every test
# passing), one more for every three cores past six, at most four. CTest runs the lanes' files beside as many
# other tests as there are cores.
lanes=${QK_WINE_LANES:-}
if [ -z "$lanes" ]; then
  lanes=$((jobs / 3))
  [ "$lanes" -ge 2 ] || lanes=2
  [ "$lanes" -le 4 ] || lanes=4
fi
lanes_file="$top/build/wine-lanes.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine_lanes": [%s]}]}\n' \
  "$(seq -s, -f '{"id": "%g", "slots": 1}' 0 $((lanes - 1)))" > "$lanes_file"
echo "tests: $jobs at a time beside the end-to-end files in $lanes lane(s)"
status=0
ctest --test-dir build -j$((jobs + lanes)) --resource-spec-file "$lanes_file" --output-on-failure --timeout 1500 ||
  status=$?
end_phase "tests"
exit "$status"

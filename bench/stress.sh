#!/usr/bin/env bash
# The one-minute stress run: the real DLL in the simulated game under Wine, eight threads opening files
# while the overlay flips switches, drags rows and reloads. Prints the calls made and the wrong answers
# (goal: zero failed calls, zero wrong answers, a log line for every save). Needs the Windows build
# (build/windows, or QK_BUILD_WINDOWS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QK_BUILD_WINDOWS:-$top/build/windows}
if [ ! -e "$build/bin/quendakit-test.dll" ]; then
  cmake --preset windows -B "$build" >/dev/null
  cmake --build "$build" -j2 --target quendakit_test blitz-sim >/dev/null
fi
source "$top/tests/harness/wine.sh"
start_wine_session
trap stop_wine_session EXIT
cd "$top/tests/e2e"
QK_STRESS_SECONDS=${QK_STRESS_SECONDS:-60} QK_BUILD_WINDOWS="$build" \
  /usr/bin/python3 -m pytest -q -s -p no:cacheprovider test_stress.py 2>&1 | grep -E "^stress:|passed|failed|Error" || true

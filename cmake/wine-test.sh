#!/usr/bin/env bash
# Runs one Windows test program for CTest (the cross-compiling emulator).
# Wine very rarely fails to set up a new process (an address clash while it lays one out) and exits before the
# program's first instruction, often without a word. A test program always prints before it can fail, so a run
# that fails having printed nothing at all never ran: it gets one more start, said on standard error.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT

run_once() {
  # Wine dies with this script, so a CTest timeout (which kills only its own child) leaves nothing behind
  # that holds the output pipe open.
  setpriv --pdeathsig KILL "$here/wine-run.sh" "$@" | tee "$printed"
  return "${PIPESTATUS[0]}"
}

run_once "$@"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$printed" ]; then
  echo "wine-test: $(basename "$1") failed (exit $status) before printing anything, so Wine never started it; starting it once more" >&2
  run_once "$@"
  status=$?
fi
exit "$status"

#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix. Used as the
# cross-compiling emulator, so CTest starts Windows tests through it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
# Quiet, but for the error of a process Wine could not lay out: the tests start such a program once more.
export WINEDEBUG=${WINEDEBUG:--all,err+virtual}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" wine "$@"
fi
exec wine "$@"

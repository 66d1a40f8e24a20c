#!/usr/bin/env bash
# Runs every benchmark (each bench/*.sh) and prints each figure beside its
# baseline and goal. Builds what it needs first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh >/dev/null
status=0
for script in bench/*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .sh)"
  bash "$script" || { echo "   (failed)"; status=1; }
  echo
done
exit $status

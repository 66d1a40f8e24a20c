#!/usr/bin/env bash
# The file index over 10,000 mods of 10 files each under Wine, beside a bare recursive listing of the same
# tree under Wine. Needs the Windows build (build/windows, or QK_BUILD_WINDOWS).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QK_BUILD_WINDOWS=${QK_BUILD_WINDOWS:-$top/build/windows}
if [ -f "$QK_BUILD_WINDOWS/build.ninja" ]; then
  cmake --build "$QK_BUILD_WINDOWS" -j2 --target index_scale_bench >/dev/null
fi
python3 "$top/bench/index_scale.py"

#!/usr/bin/env bash
# Builds the release package, build/package/quendakit-<version>.zip: the DLL, the
# launcher, the player's guide in English and Russian and the third-party licences.
# Reproducible: the same sources give the same bytes, wherever the tree is checked out.
#
#   scripts/package.sh [OUTPUT.zip]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/setup.sh >/dev/null

version=$(sed -n 's/^set(QK_VERSION_STRING "\([^"]*\)".*/\1/p' CMakeLists.txt)
build=${QK_PACKAGE_BUILD:-$top/build/package}
out=${1:-$build/quendakit-$version.zip}

# The compiler takes __DATE__ and __TIME__ (the build stamp in the log) from
# SOURCE_DATE_EPOCH: the last commit's time, not the clock. The epoch also goes
# into the flags so that a new commit rebuilds everything that could carry it.
# Source paths are mapped to "." so that the checkout's location leaves no trace.
epoch=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH=$epoch
# The quotes reach the shell that runs each compile, so a checkout path may hold spaces.
flags="-ffile-prefix-map=\"$top\"=. -DQK_SOURCE_DATE_EPOCH=$epoch"
cmake --preset windows -B "$build" -DQK_MODULES=all -DQK_BUILD_TESTS=OFF -DQK_BUILD_BENCH=OFF \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_ASM_FLAGS=$flags" >/dev/null
cmake --build "$build" -j"${QK_JOBS:-$(nproc)}" --target quendakit quendakit-launcher

python3 scripts/make_package.py --bin "$build/bin" --epoch "$epoch" --out "$out"
sha256sum "$out"

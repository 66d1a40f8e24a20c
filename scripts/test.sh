#!/usr/bin/env bash
# Sets up everything and runs the whole test suite: native unit tests with
# AddressSanitizer and UBSan, the concurrency tests under ThreadSanitizer, and
# the Windows tests and end-to-end tests (the real DLL in the simulated game)
# under Wine. Exits non-zero when any test fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${QK_JOBS:-2}

bash scripts/setup.sh

cmake --preset native -DQK_MODULES=all >/dev/null
cmake --build --preset native -j"$jobs"
cmake --preset native-tsan -DQK_MODULES="platform;base;settings;mods;hookkit" >/dev/null
cmake --build --preset native-tsan -j"$jobs"
# The fuzz programs, each run briefly from its seed corpus (bench/fuzz.sh runs them long).
cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz -j"$jobs"
cmake --preset windows -DQK_MODULES=all >/dev/null
cmake --build --preset windows -j"$jobs"

source tests/harness/wine.sh
start_wine_session
trap stop_wine_session EXIT

# One CTest run over the build folders, so that one summary closes it.
cat > build/CTestTestfile.cmake <<EOT
subdirs("native" "native-tsan" "native-fuzz" "windows")
EOT
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 1500

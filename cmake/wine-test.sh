#!/usr/bin/env bash
# Runs one Windows test program for CTest (the cross-compiling emulator) under Wine, through the harness, which
# starts it once more when Wine never started it.
exec /usr/bin/python3 "$(cd "$(dirname "$0")/.." && pwd)/tests/harness/wine.py" "$@"

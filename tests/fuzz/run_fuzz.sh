#!/usr/bin/env bash
# run_fuzz.sh PROGRAM SEEDS FOUND [libFuzzer options...]
# Fuzzes from the seed corpus SEEDS without writing into it: new inputs go to FOUND, and a crashing input is
# kept there as crash-*. Exits non-zero on any finding.
set -euo pipefail
program=$1 seeds=$2 found=$3
shift 3
mkdir -p "$found"
cd "$found"
exec "$program" -artifact_prefix="$found/" -print_final_stats=1 "$@" "$found" "$seeds"

#!/usr/bin/env bash
# Runs every benchmark binary of a release build.
set -euo pipefail
dir=${1:-build/release}
found=0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
[ $found -eq 1 ] || echo "No benchmarks built."

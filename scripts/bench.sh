#!/usr/bin/env bash
# Runs every benchmark binary of a release build, the short run of saves_soak, then the comparison with rsync
# (bench/vs-rsync) and with Unison (bench/vs-unison). Generated trees go under build/bench-data and are removed afterwards.
set -euo pipefail
dir=${1:-build/release}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVANTILE_BENCH_DIR=${CORVANTILE_BENCH_DIR:-$here/build/bench-data}
mkdir -p "$CORVANTILE_BENCH_DIR"
found=0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
[ $found -eq 1 ] || echo "No benchmarks built."
# The long run of timed commands and pollers, in its short mode (2 minutes; 30 by hand).
if [ -x "$dir/bench/saves_soak" ]; then
  echo "== saves_soak --short"
  "$dir/bench/saves_soak" --short
fi
echo "== vs-rsync"
bash "$here/bench/vs-rsync" "$dir"
echo "== vs-unison"
bash "$here/bench/vs-unison" "$dir"

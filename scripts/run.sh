#!/usr/bin/env bash
# Starts the main program of a release build. Until the server and the utility exist,
# it lists what the build produced.
set -euo pipefail
dir=${1:-build/release}
for prog in corvantile/corvans/corvans corvantile/corvantile/corvantile; do
  if [ -x "$dir/$prog" ]; then
    # The utility without arguments prints its usage but exits with 1; ask for it with -help.
    if [ "$prog" = corvantile/corvantile/corvantile ] && [ $# -le 1 ]; then
      exec "$dir/$prog" -help
    fi
    exec "$dir/$prog" "${@:2}"
  fi
done
echo "Built so far (no program to start yet):"
find "$dir" -maxdepth 4 \( -name '*.a' -o -name '*.so' -o -type f -perm -u+x \) \
  -not -path '*/CMakeFiles/*' -print | sort

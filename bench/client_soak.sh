#!/usr/bin/env bash
# The desktop programs over a long stretch: the built corvans (console mode, its own data root
# and a free loopback port) with commands that run again and again (every few seconds all of
# them start, over small trees that change between runs, so that each run brings the server's
# messages and status changes), the console (corvanc, its connection stored, connecting by
# itself) and the network manager (corvann, the server in its host list) polling it on a
# private X server. Every 30 s it prints the resident memory of both programs; at the end the
# growth of each after the first minutes. Resident memory should be flat once the message
# views have filled to their limit.
#
#   bench/client_soak.sh [build dir] [minutes]      (defaults: build/release, 10)
#
# The programs and the helper tools of the tests' end-to-end flows come from the build tree
# (the test tree has them all: build/test). A sanitizer build keeps freed memory in its
# quarantine; the script makes that small so that the numbers mean what they say.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(cd "${1:-$here/build/release}" && pwd)"
minutes="${2:-10}"
if [ -z "${CLIENT_SOAK_UNDER_X:-}" ]; then
  export CLIENT_SOAK_UNDER_X=1
  exec "$here/scripts/xvfb-run-gui.sh" bash "${BASH_SOURCE[0]}" "$dir" "$minutes"
fi
export ASAN_OPTIONS="quarantine_size_mb=1:detect_leaks=0${ASAN_OPTIONS:+:${ASAN_OPTIONS}}"

server_program="$dir/corvantile/corvans/corvans"
utility="$dir/corvantile/corvantile/corvantile"
setup="$dir/platform/libkrl/corvantile-setup"
console="$dir/corvantile/corvanc/corvanc"
manager="$dir/corvantile/corvann/corvann"
console_tool="$dir/corvantile/corvanc/corvanc_flow_tool"
hosts_tool="$dir/corvantile/corvann/corvann_flow_tool"
for program in "$server_program" "$utility" "$setup" "$console" "$manager" "$console_tool" "$hosts_tool"; do
  [ -x "$program" ] || { echo "client_soak: $program is not built" >&2; exit 1; }
done

work="$(mktemp -d "${CORVANTILE_BENCH_DIR:-/tmp}/client_soak_XXXXXX")"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# Each program on a data root of its own, the product configuration installed there.
install_root() {
  mkdir -p "$work/$1"
  CORVANTILE_ROOT="$work/$1" "$setup" -conf_name corvan >/dev/null
  CORVANTILE_ROOT="$work/$1" "$console_tool" -no_update_address
}
install_root server
port="$("$console_tool" -free_port)"
CORVANTILE_ROOT="$work/server" "$server_program" -console -control_port "$port" >"$work/server.out" 2>&1 &
pids+=($!)
timeout 60 grep -m 1 -q -F "Initialization Completed" <(tail -n +1 -F "$work/server.out" 2>/dev/null)

user=tulmo
password=tulmo
commands=8
for i in $(seq 1 "$commands"); do
  mkdir -p "$work/src$i"
  for f in 1 2 3 4; do echo "file $f" >"$work/src$i/f$f.txt"; done
  CORVANTILE_ROOT="$work/server" "$utility" -server_add_command "Soak $i" -source "$work/src$i" \
    -dest "$work/dst$i" -port "$port" -user "$user" -password "$password" >/dev/null
done

install_root console
CORVANTILE_ROOT="$work/console" "$console_tool" -store_connection 127.0.0.1 "$port" "$user" "$password"
install_root manager
CORVANTILE_ROOT="$work/manager" "$hosts_tool" -store_hosts 127.0.0.1 "$port" "$user" "$password"

CORVANTILE_ROOT="$work/console" "$console" >"$work/console.out" 2>&1 &
console_pid=$!
pids+=($console_pid)
CORVANTILE_ROOT="$work/manager" "$manager" >"$work/manager.out" 2>&1 &
manager_pid=$!
pids+=($manager_pid)

# The runs: every 3 s a file of each tree changes and all commands start.
(
  n=0
  while :; do
    n=$((n + 1))
    for i in $(seq 1 "$commands"); do echo "run $n" >"$work/src$i/changing.txt"; done
    CORVANTILE_ROOT="$work/server" "$utility" -server_start_all_commands -port "$port" -user "$user" \
      -password "$password" >/dev/null 2>&1 || true
    sleep 3
  done
) &
pids+=($!)

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
samples=$((minutes * 2))
printf '%8s %14s %14s %8s\n' "time" "corvanc (KB)" "corvann (KB)" "runs"
declare -a console_rss manager_rss
for s in $(seq 1 "$samples"); do
  sleep 30
  kill -0 "$console_pid" 2>/dev/null || { echo "client_soak: the console ended" >&2; cat "$work/console.out" >&2; exit 1; }
  kill -0 "$manager_pid" 2>/dev/null || { echo "client_soak: the manager ended" >&2; cat "$work/manager.out" >&2; exit 1; }
  console_rss[$s]="$(rss_kb "$console_pid")"
  manager_rss[$s]="$(rss_kb "$manager_pid")"
  runs="$(grep -c "Completed" "$work/server.out" || true)"
  printf '%7ss %14s %14s %8s\n' "$((s * 30))" "${console_rss[$s]}" "${manager_rss[$s]}" "$runs"
done
# Growth from the end of the first third (the views fill meanwhile) to the end.
from=$(( samples / 3 > 0 ? samples / 3 : 1 ))
echo "growth from ${from}x30 s to the end: corvanc $(( console_rss[samples] - console_rss[from] )) KB," \
  "corvann $(( manager_rss[samples] - manager_rss[from] )) KB"

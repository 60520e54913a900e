#!/usr/bin/env bash
# The network manager's end-to-end flow (run inside scripts/xvfb-run-gui.sh): two servers on
# free ports, each with a data root of its own, and the manager on a third with both in its
# host list ("127.0.0.1" and "127.0.0.2", both loopback). The window "Corvantile Network"
# appears and logs in to both servers; one server is stopped and the window shows it. Ctrl+Q
# ends the manager. Screenshots: both connected, one stopped.
#   netman_flow.sh <corvans> <corvann> <corvantile-setup> <console_flow_tool> <netman_flow_tool> <shots dir>
set -euo pipefail
server_program="$1"
manager="$2"
setup="$3"
tool="$4"
hosts_tool="$5"
shots="$6"
mkdir -p "$shots"

work="$(mktemp -d)"
pids=()
manager_pid=""
finish() {
  local code=$?
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$code" -ne 0 ]; then
    for name in a b manager; do
      echo "--- $name output" >&2
      cat "$work/$name.out" "$work/$name.err" >&2 2>/dev/null || true
    done
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "netman_flow: $*" >&2
  exit 1
}
# Waits (at most 60 s) until the file holds the text; the file may not exist yet (the program
# started in the background makes it).
wait_for_text() {
  local file="$1" text="$2"
  timeout 60 grep -m 1 -q -F "$text" <(tail -n +1 -F --pid=$$ "$file" 2>/dev/null) ||
    fail "\"$text\" did not appear in $(basename "$file")"
}
# The window's pixels (no metadata, so equal pictures give equal files).
pixels() {
  import -window "$window" -depth 8 "rgb:$1" 2>/dev/null
}
# Waits (at most 60 s) until the window's picture differs from the file $1: the refresh that
# shows a change has happened.
wait_for_change() {
  local before="$1"
  for _ in $(seq 1 300); do
    pixels "$work/now.rgb" && ! cmp -s "$before" "$work/now.rgb" && return 0
    sleep 0.2
  done
  fail "the window did not change"
}
# Waits (at most 60 s) until the picture stays the same over 2 s (ten looks in a row): the
# refresh timer and the poller's passes (500 ms each) have shown what they read.
wait_for_rest() {
  local same=0
  pixels "$work/last.rgb" || true
  for _ in $(seq 1 300); do
    sleep 0.2
    pixels "$work/now.rgb" || continue
    if cmp -s "$work/last.rgb" "$work/now.rgb"; then
      same=$((same + 1))
      [ "$same" -ge 10 ] && return 0
    else
      same=0
      cp "$work/now.rgb" "$work/last.rgb"
    fi
  done
  fail "the window did not come to rest"
}

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Each program on a data root of its own, the product configuration installed there.
install_root() {
  mkdir -p "$work/$1"
  CORVANTILE_ROOT="$work/$1" "$setup" -conf_name corvan >/dev/null || fail "no product configuration in $1"
  CORVANTILE_ROOT="$work/$1" "$tool" -no_update_address || fail "the update address of $1 was not emptied"
}
declare -A ports
for name in a b; do
  install_root "$name"
  ports[$name]="$("$tool" -free_port)"
  CORVANTILE_ROOT="$work/$name" "$server_program" -console -control_port "${ports[$name]}" \
    >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  wait_for_text "$work/$name.out" "Initialization Completed"
done

user=tulmo
password=tulmo
install_root manager
CORVANTILE_ROOT="$work/manager" "$hosts_tool" -store_hosts 127.0.0.1 "${ports[a]}" "$user" "$password" \
  127.0.0.2 "${ports[b]}" "$user" "$password" || fail "the host list was not stored"

CORVANTILE_ROOT="$work/manager" "$manager" >"$work/manager.out" 2>"$work/manager.err" &
manager_pid=$!
window="$(timeout 60 xdotool search --sync --name "^Corvantile Network$" | head -n 1 || true)"
[ -n "$window" ] || fail "the manager's window did not appear"
# The poller logged in to both servers (each says so).
for name in a b; do wait_for_text "$work/$name.out" "Connected: $user@"; done
wait_for_rest
import -window "$window" "$shots/netman_two_servers.png" || fail "no screenshot with both servers"
cp "$work/last.rgb" "$work/connected.rgb"

# The first server ends: the next passes find it gone and the window shows it disconnected.
kill "${pids[0]}"
timeout 60 tail --pid="${pids[0]}" -f /dev/null || fail "the first server did not end"
wait_for_change "$work/connected.rgb"
wait_for_rest
import -window "$window" "$shots/netman_one_server_stopped.png" || fail "no screenshot with one server stopped"

# Exit (Ctrl+Q) ends the manager.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
timeout 60 tail --pid="$manager_pid" -f /dev/null || fail "the manager did not end after Exit"
wait "$manager_pid" || fail "the manager ended with an error"
manager_pid=""
echo "netman_flow: window $window, screenshots in $shots"

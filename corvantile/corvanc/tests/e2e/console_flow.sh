#!/usr/bin/env bash
# The console's end-to-end flow (run inside scripts/xvfb-run-gui.sh): a server on a free port
# with its own data root, a command the utility adds, the console with a stored connection.
# The console's window appears and connects, the Sync shortcut starts the selected command
# with its progress dialog, the run completes on the server, a second console ends with 1 and
# shows the first window again (the flow iconifies it first as a window manager would). Then
# Ctrl+Q ends the console. Screenshots: the three layouts and the progress dialog.
#   console_flow.sh <corvans> <corvantile> <corvanc> <corvantile-setup> <console_flow_tool> <shots dir>
set -euo pipefail
server_program="$1"
utility="$2"
console="$3"
setup="$4"
tool="$5"
shots="$6"
mkdir -p "$shots"

work="$(mktemp -d)"
server_pid=""
console_pid=""
finish() {
  local code=$?
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$code" -ne 0 ]; then
    echo "--- server output" >&2
    cat "$work/server.out" "$work/server.err" >&2 2>/dev/null || true
    echo "--- console output" >&2
    cat "$work/console.out" "$work/console.err" >&2 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "console_flow: $*" >&2
  exit 1
}
# Waits (at most 60 s) until the file holds the text after its first `from` lines (default 0);
# the file may not exist yet (the program started in the background makes it).
wait_for_text() {
  local file="$1" text="$2" from="${3:-0}"
  timeout 60 grep -m 1 -q -F "$text" <(tail -n "+$((from + 1))" -F --pid=$$ "$file" 2>/dev/null) ||
    fail "\"$text\" did not appear in $(basename "$file")"
}
# The first window of that name (xdotool's --sync blocks until it exists), bounded by timeout.
find_window() {
  timeout 60 xdotool search --sync "$@" | head -n 1
}

# Server and console share the data root (as on the server's machine); the console's single
# instance lives in a private runtime directory.
export CORVANTILE_ROOT="$work/root"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
"$setup" -conf_name corvan >/dev/null || fail "the product configuration was not installed"
"$tool" -no_update_address || fail "the update address was not emptied"
port="$("$tool" -free_port)"
"$server_program" -console -control_port "$port" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
wait_for_text "$work/server.out" "Initialization Completed"

user=tulmo
password=tulmo
command_name="E2E Flow"
mkdir -p "$work/src/sub"
for i in 1 2 3; do echo "file $i" >"$work/src/f$i.txt"; done
echo "deeper" >"$work/src/sub/g.txt"
"$utility" -server_add_command "$command_name" -source "$work/src" -dest "$work/dst" -port "$port" \
  -user "$user" -password "$password" >"$work/add.out" || fail "the utility did not add the command: $(cat "$work/add.out")"
"$tool" -store_connection 127.0.0.1 "$port" "$user" "$password" || fail "the connection was not stored"

server_lines="$(wc -l <"$work/server.out")"
"$console" >"$work/console.out" 2>"$work/console.err" &
console_pid=$!
window="$(find_window --name "^Corvantile Client" || true)"
[ -n "$window" ] || fail "the console's window did not appear"
# The console logged in: the server says so (after the utility's own connections).
wait_for_text "$work/server.out" "Connected: $user@" "$server_lines"

# The command list shows the command: it is selected with a click on its row, then the window
# gets the focus and the Sync shortcut (F9, "Start Sync Command") starts it.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowfocus --sync "$window"
layout_shot() {
  import -window "$window" "$shots/main_window_layout$1.png" || fail "no screenshot of layout $1"
}
layout_shot 0
# Ctrl+L ("Switch GUI Layout") three times: layouts 1, 2 and back to 0. The pictures are for a
# person to look at; the keys themselves are handled in order before the click below.
for n in 1 2; do
  xdotool key --window "$window" --clearmodifiers ctrl+l
  layout_shot "$n"
done
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+l

# The first row of the list: the list fills the window's right part in layout 0 (below the
# menu bar, the tool bar and the list's header).
row_x=$((WIDTH * 2 / 3))
row_y="${CONSOLE_FLOW_ROW_Y:-125}"
xdotool mousemove --window "$window" "$row_x" "$row_y" click 1
xdotool windowfocus --sync "$window" key --clearmodifiers F9
progress="$(find_window --name "$command_name" || true)"
[ -n "$progress" ] || fail "the progress dialog of \"$command_name\" did not appear"
import -window "$progress" "$shots/progress_dialog.png" || fail "no screenshot of the progress dialog"

# The run completes on the server: the utility's progress word (its last line's first word)
# is IDLE or READY (a finished run whose results the progress dialog still shows) once the
# command is no longer active.
progress_out=""
ended=""
for _ in $(seq 1 600); do
  progress_out="$("$utility" -server_command_progress "$command_name" -port "$port" -user "$user" \
    -password "$password" 2>&1 || true)"
  ended="$(grep -E -m 1 "^(IDLE|READY)( |$)" <<<"$progress_out" || true)"
  [ -n "$ended" ] && break
  sleep 0.1
done
[ -n "$ended" ] || fail "the run did not end: $progress_out"
"$utility" -server_command_status "$command_name" -port "$port" -user "$user" -password "$password" >"$work/status.out" ||
  fail "no status of the command"
grep -q "Operation Successfully Completed" "$work/status.out" || fail "the run did not complete: $(cat "$work/status.out")"
diff -r "$work/src" "$work/dst" >/dev/null || fail "the destination differs from the source after the run"
# The dialog's Close button (bottom right) ends it.
eval "$(xdotool getwindowgeometry --shell "$progress")"
xdotool mousemove --window "$progress" $((WIDTH - 40)) $((HEIGHT - 24)) click 1
for _ in $(seq 1 300); do
  xdotool search --onlyvisible --name "^$command_name" >/dev/null || break
  sleep 0.1
done
if xdotool search --onlyvisible --name "^$command_name" >/dev/null; then
  fail "the progress dialog did not close"
fi

# A second console finds the first: the first window, iconified before, is shown again. No
# window manager runs on the private server, so the flow iconifies the window as one would:
# it marks it iconic (WM_STATE 3), which the toolkit takes as minimized, and unmaps it.
"$tool" -iconify "$window" || fail "the window was not iconified"
if xdotool search --onlyvisible --name "^Corvantile Client" >/dev/null; then
  fail "the iconified window is still visible"
fi
set +e
timeout 60 "$console" >"$work/second.out" 2>"$work/second.err"
second=$?
set -e
[ "$second" -eq 1 ] || fail "the second console ended with $second, not 1: $(cat "$work/second.err")"
shown="$(find_window --onlyvisible --name "^Corvantile Client" || true)"
[ "$shown" = "$window" ] || fail "the first window was not shown again"

# Exit (Ctrl+Q) ends the console.
xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
timeout 60 tail --pid="$console_pid" -f /dev/null || fail "the console did not end after Exit"
wait "$console_pid" || fail "the console ended with an error"
console_pid=""
echo "console_flow: window $window, progress $progress ($ended), screenshots in $shots"

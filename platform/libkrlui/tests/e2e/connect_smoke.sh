#!/usr/bin/env bash
# The end-to-end smoke flow (run inside scripts/xvfb-run-gui.sh): the demo program shows the
# connection dialog on the X server, xdotool finds its window by title, imagemagick saves a
# picture of the screen, and the dialog is closed with Escape.
#   connect_smoke.sh <demo program> <screenshot file>
set -euo pipefail
demo="$1"
shot="$2"
mkdir -p "$(dirname "$shot")"
"$demo" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
# Waits on the window itself (xdotool's --sync blocks until it exists), bounded by timeout.
window="$(timeout 60 xdotool search --sync --name "Connect to Corvantile Server" | head -n 1)"
if [ -z "$window" ]; then
  echo "connect_smoke: the connection dialog did not appear" >&2
  exit 1
fi
import -window root "$shot"
# No window manager runs on the private server: focus the window directly.
xdotool windowfocus --sync "$window" key --clearmodifiers Escape
if ! timeout 60 tail --pid="$pid" -f /dev/null; then
  echo "connect_smoke: the program did not end after Escape" >&2
  exit 1
fi
trap - EXIT
wait "$pid"
echo "connect_smoke: window $window, screenshot $shot"

#!/usr/bin/env bash
# Runs a command (a GUI program or an end-to-end flow) on a private X server: Xvfb with one
# 1280x1024 screen, Qt on its xcb platform, and LeakSanitizer told about the one allocation
# Qt's platform theme keeps in libdbus-1.
#   scripts/xvfb-run-gui.sh <command> [args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QT_QPA_PLATFORM=xcb
export LSAN_OPTIONS="suppressions=${here}/lsan.supp${LSAN_OPTIONS:+:${LSAN_OPTIONS}}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the Timing dock of the real deckhand window on a real X server
# (Xvfb) polling the emulated late deck, driven through the accessibility
# tree; the dock's picture is saved as SVG through its right-click menu and
# must show round trips on both sides of the 9 ms budget line.
# Usage: timing_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(emulator.out deckhand.err pictures/timing.svg)
start_display 1280x800
# Qt's own file dialog, not a desktop's.
export QT_QPA_PLATFORMTHEME=

# The late deck: one reply in ten past 9 ms. A fixed seed keeps its draws the
# same from run to run.
"$bin/deckhand-emulator" --profile late --seed 23 >"$work/emulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
line=$(head -n 1 "$work/emulator.out")
[ -c "$line" ] || fail "the emulator gave no pseudo-terminal (got '$line')"

"$bin/deckhand" "$line" >/dev/null 2>"$work/deckhand.err" &
app=$!
pids+=("$app")
# A folder of its own: nothing in it for the dialog's completer to offer.
mkdir "$work/pictures"
timeout 150 /usr/bin/python3 "$here/timing.py" "$work/pictures/timing.svg" \
  || fail "the Timing dock checks failed"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "deckhand did not end after Quit"
status=0
wait "$app" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "deckhand ended with status $status"
echo "timing end-to-end: passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real deckhand and deckhand-emulator binaries on a real X
# server (Xvfb), driven from outside through the accessibility tree and real
# pointer clicks. Usage: e2e_test.sh BIN_DIR [SCREENSHOT.png]
set -euo pipefail
bin=$1
screenshot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(emulator.out fault.out deckhand.out deckhand.err drive.out trace)
start_display 1024x768

"$bin/deckhand-emulator" --timecode 01:02:00:00 --trace "$work/trace" >"$work/emulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/emulator.out" ] && break; sleep 0.05; done
line=$(head -n 1 "$work/emulator.out")
[ -c "$line" ] || fail "the emulator gave no pseudo-terminal (got '$line')"

"$bin/deckhand" "$line" >"$work/deckhand.out" 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")

shot=
[ -n "$screenshot" ] && shot=$screenshot
timeout 120 /usr/bin/python3 "$here/drive.py" "$work/trace" $shot | tee "$work/drive.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "driving the window failed"

# Waits (bounded) for Deckhand, the last process started, to end after $1;
# fails unless it ended with status 0.
expect_clean_exit() {
  for _ in $(seq 100); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after $1"
  local status=0
  wait "$deckhand_pid" || status=$?
  unset 'pids[-1]'
  [ "$status" -eq 0 ] || fail "deckhand ended after $1 with status $status"
}

# Quit was chosen: Deckhand ends by itself, with status 0.
expect_clean_exit "Quit"
echo "ok: deckhand exited 0"

# What the deck saw, in order: Play, then the poll sequence from its start,
# cycle after cycle, and nothing else up to the close at Quit.
commands=$(cut -d' ' -f2- "$work/trace")
grep -qx "20 01 21" <<<"$commands" || fail "the deck never received Play"
sequence=("00 11 11" "61 0c 01 6e" "61 0c 01 6e" "61 20 09 8a" "61 0c 01 6e" "61 0c 01 6e"
          "61 0c 01 6e")
steps=0
while read -r command; do
  want=${sequence[steps % 7]}
  [ "$command" = "$want" ] || fail "poll step $steps after Play was '$command', not '$want'"
  steps=$((steps + 1))
done < <(sed -n '/^20 01 21$/,$p' <<<"$commands" | tail -n +2)
[ "$steps" -ge 7 ] || fail "only $steps poll steps reached the deck after Play"
echo "ok: the deck received Play, then only the poll sequence in order ($steps steps)"

# Deckhand's own log: the open, a transmit line, a duration line, the close.
for pattern in "Opened fd = [0-9]+" "Input baud rate changed to 38400" "Xmit time = [0-9.]+ msec" \
               "duration = [0-9.]+ msec" "Closing fd = [0-9]+"; do
  grep -Eq "deckhand\[[0-9]+\] $pattern" "$work/deckhand.err" || fail "log has no line '$pattern'"
done
echo "ok: the log shows the open, transmit, duration and close lines"

# The picture: the play lamp's place is lit (the lamp colour is a bright green).
if [ -n "$screenshot" ]; then
  read -r _ x y w h < <(grep '^play-lamp' "$work/drive.out")
  green=$(convert "$screenshot" -crop "${w}x${h}+${x}+${y}" -format '%[fx:mean.g-mean.r]' info:)
  awk -v g="$green" 'BEGIN { exit !(g > 0.2) }' || fail "the play lamp does not look lit in the screenshot ($green)"
  echo "ok: the screenshot shows the play lamp lit"
fi
# Ended by a signal with the line open, Deckhand still gives the port its
# own settings back and exits as from Quit.
settings=$(stty -F "$line" -g)
"$bin/deckhand" "$line" >"$work/deckhand.out" 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")
timeout 60 /usr/bin/python3 "$here/drive.py" --open-only "$work/trace" || fail "could not open the line again"
[ "$(stty -F "$line" -g)" != "$settings" ] || fail "the open did not change the line's settings"
kill -TERM "$deckhand_pid"
expect_clean_exit "SIGTERM"
grep -Eq "deckhand\[[0-9]+\] Closing fd = [0-9]+" "$work/deckhand.err" || fail "no close on SIGTERM"
[ "$(stty -F "$line" -g)" = "$settings" ] || fail "the line kept Deckhand's settings after SIGTERM"
echo "ok: SIGTERM closes the line and restores its settings"

# The deck's faults, each on an emulated deck of its own with a Deckhand
# opened on it: the log's row for the spoilt exchange, read through the
# accessibility tree, says what went wrong; then Quit ends Deckhand cleanly.
fault_run() {
  local kind=$1
  shift
  "$bin/deckhand-emulator" "$@" >"$work/fault.out" 2>&1 &
  local deck_pid=$!
  pids+=("$deck_pid")
  for _ in $(seq 100); do [ -s "$work/fault.out" ] && break; sleep 0.05; done
  local fault_line
  fault_line=$(head -n 1 "$work/fault.out")
  [ -c "$fault_line" ] || fail "the $kind emulator gave no pseudo-terminal (got '$fault_line')"
  "$bin/deckhand" "$fault_line" >"$work/deckhand.out" 2>"$work/deckhand.err" &
  deckhand_pid=$!
  pids+=("$deckhand_pid")
  timeout 60 /usr/bin/python3 "$here/drive.py" --fault "$kind" --deck-pid "$deck_pid" \
    "$work/fault-trace" || fail "driving the window on the $kind deck failed"
  expect_clean_exit "Quit on the $kind deck"
  kill "$deck_pid" 2>/dev/null || true
  wait "$deck_pid" 2>/dev/null || true
  unset 'pids[-1]'
}
fault_run silent --silent
fault_run nak --nak-all
fault_run short --truncate 3
fault_run vanish
echo "ok: the log read a silent deck, a NAK, a short reply and a vanished deck"
echo "end-to-end: passed"

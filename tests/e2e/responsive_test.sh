#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real deckhand on Xvfb against a silent, a short-reply and a garbage
# deck with Auto Status on: accessibility queries answered promptly, Close
# closing the line at once, Ctrl+Q ending the program within a second with
# the port's settings back byte for byte. Usage: responsive_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(deck.out deckhand.err)
e2e_log_lines=20
start_display 1024x768

# One deck and one Deckhand on it; $1 is what the driver does last
# (--close or --quit), the rest are the deck's options.
run() {
  local then=$1
  shift
  "$bin/deckhand-emulator" "$@" >"$work/deck.out" 2>&1 &
  local deck_pid=$!
  pids+=("$deck_pid")
  for _ in $(seq 100); do [ -s "$work/deck.out" ] && break; sleep 0.05; done
  local line
  line=$(head -n 1 "$work/deck.out")
  [ -c "$line" ] || fail "the emulator gave no pseudo-terminal (got '$line')"
  local settings
  settings=$(stty -F "$line" -g)

  "$bin/deckhand" "$line" >/dev/null 2>"$work/deckhand.err" &
  local deckhand_pid=$!
  pids+=("$deckhand_pid")
  timeout 120 /usr/bin/python3 "$here/responsive.py" "$then" || fail "driving the window on '$*' failed"
  # The program's end, timed from the key press the driver just made.
  local start end
  start=$(date +%s%N)
  for _ in $(seq 300); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.01; done
  end=$(date +%s%N)
  kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after Ctrl+Q on '$*'"
  wait "$deckhand_pid" || fail "deckhand ended with a failure on '$*'"
  unset 'pids[-1]'
  local ms=$(((end - start) / 1000000))
  echo "ok: Ctrl+Q ended deckhand in ${ms} ms on '$*' (bound 1000 ms)"
  [ "$ms" -le 1000 ] || fail "Ctrl+Q took ${ms} ms"
  [ "$(stty -F "$line" -g)" = "$settings" ] || fail "the line kept Deckhand's settings on '$*'"
  echo "ok: the line's settings are back byte for byte on '$*'"
  kill "$deck_pid" 2>/dev/null || true
  wait "$deck_pid" 2>/dev/null || true
  unset 'pids[-1]'
}

# The same query against a deck that answers, for the machine's own share.
run --quit
run --quit --silent
run --close --silent
run --quit --truncate 2
run --close --truncate 2
run --quit --garbage
run --close --garbage
echo "responsive: passed"

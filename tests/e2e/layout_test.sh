#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real deckhand window's layout on real X servers (Xvfb) at
# 1280 x 800 and 1024 x 768, read through the accessibility tree: what is
# visible at first sight, the layout kept between runs, Reset Layout, and
# the status texts and lamps as a screen reader hears them.
# Usage: layout_test.sh BIN_DIR [SCREENSHOT.png]
set -euo pipefail
bin=$1
screenshot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(deck.out local.out deckhand.err)

# An emulated deck; its pseudo-terminal's path in the variable named $1.
start_deck() {
  local var=$1 out=$2
  shift 2
  "$bin/deckhand-emulator" "$@" >"$work/$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$out" ] && break; sleep 0.05; done
  local path
  path=$(head -n 1 "$work/$out")
  [ -c "$path" ] || fail "the emulator gave no pseudo-terminal (got '$path')"
  printf -v "$var" '%s' "$path"
}

# Runs deckhand on the given lines while layout.py checks STEP; Deckhand
# must end by itself (Quit) with status 0.
run_step() {
  local step=$1
  shift
  local lines=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do lines+=("$1"); shift; done
  shift
  "$bin/deckhand" "${lines[@]}" >/dev/null 2>"$work/deckhand.err" &
  local app=$!
  pids+=("$app")
  timeout 120 /usr/bin/python3 "$here/layout.py" "$step" "$@" || fail "the $step checks failed"
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "deckhand did not end after Quit ($step)"
  local status=0
  wait "$app" || status=$?
  unset 'pids[-1]'
  [ "$status" -eq 0 ] || fail "deckhand ended with status $status ($step)"
}

start_deck deck deck.out --timecode 01:02:00:00
start_deck local local.out --local

start_display 1280x800
shot=()
[ -n "$screenshot" ] && shot=(--shot "$screenshot")
run_step first-sight "$deck" -- --screen 1280x800 --path "$deck" --dock-file "$work/dock" "${shot[@]}"
[ -s "$XDG_CONFIG_HOME/Deckhand/Deckhand.conf" ] || [ -n "$(find "$XDG_CONFIG_HOME" -name '*.conf')" ] \
  || fail "no settings were kept at Quit"
run_step restored "$deck" -- --screen 1280x800 --dock-file "$work/dock"
run_step inside "$deck" -- --screen 1280x800
echo "ok: the layout at 1280x800, kept between runs and reset"

start_display 1024x768
rm -rf "$XDG_CONFIG_HOME"
gone="$work/gone/ttyGone"
run_step small "$gone" "$local" "$deck" -- --screen 1024x768 --gone "$gone" --local "$local" --deck "$deck"
echo "ok: the window at 1024x768, its status texts and lamps"
echo "layout end-to-end: passed"

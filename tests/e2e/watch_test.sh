#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real deckhand on Xvfb watching the emulated deck's two tap
# links (File > Watch a Line…) while deckhand-cli drives the deck; read from
# outside through the accessibility tree: "tap" rows in the log, the time
# code following the deck, no control that writes enabled; the tap links'
# settings back after Stop Watching and Quit, and after SIGTERM while
# watching. Usage: watch_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(emulator.out deckhand.err cli.out cli.err watch.out)
e2e_log_lines=30
start_display 1024x768

# The deck, its line as $work/deck, and its two directions copied to tap links.
"$bin/deckhand-emulator" --timecode 01:00:00:00 --link "$work/deck" \
  --tap-links "$work/cmd,$work/reply" >"$work/emulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$work/reply" ] && break; sleep 0.05; done
[ -c "$work/cmd" ] && [ -c "$work/reply" ] || fail "the emulator made no tap links"
cmd_settings=$(stty -F "$work/cmd" -g)
reply_settings=$(stty -F "$work/reply" -g)

# The tap links are offered in the window's port list.
"$bin/deckhand" "$work/cmd" "$work/reply" >/dev/null 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")

timeout 120 /usr/bin/python3 "$here/watch.py" "$bin/deckhand-cli" "$work" \
  | tee "$work/watch.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "watching through the window failed"

for _ in $(seq 100); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after Quit"
status=0
wait "$deckhand_pid" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "deckhand ended with status $status"
echo "ok: deckhand exited 0"

[ "$(stty -F "$work/cmd" -g)" = "$cmd_settings" ] || fail "the command tap kept Deckhand's settings"
[ "$(stty -F "$work/reply" -g)" = "$reply_settings" ] || fail "the reply tap kept Deckhand's settings"
echo "ok: both tap links have their own settings back"

# Ended by a signal while watching, Deckhand still puts the tap links back.
"$bin/deckhand" "$work/cmd" "$work/reply" >/dev/null 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")
timeout 60 /usr/bin/python3 "$here/watch.py" --watch-only "$bin/deckhand-cli" "$work" \
  || fail "could not start watching again"
[ "$(stty -F "$work/cmd" -g)" != "$cmd_settings" ] || fail "the watch did not change the tap's settings"
kill -TERM "$deckhand_pid"
for _ in $(seq 100); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after SIGTERM"
status=0
wait "$deckhand_pid" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "deckhand ended after SIGTERM with status $status"
[ "$(stty -F "$work/cmd" -g)" = "$cmd_settings" ] || fail "the command tap kept Deckhand's settings after SIGTERM"
[ "$(stty -F "$work/reply" -g)" = "$reply_settings" ] || fail "the reply tap kept Deckhand's settings after SIGTERM"
echo "ok: SIGTERM while watching puts both tap links back"
echo "end-to-end watch: passed"

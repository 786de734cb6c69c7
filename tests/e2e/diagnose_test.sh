#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real deckhand on Xvfb runs Tools > Diagnose Line… on a
# silent emulated deck and on one at 19200 baud without parity; the findings
# read through the accessibility tree, the window answering within 50 ms
# while the battery runs, both lines' settings back byte for byte after it.
# Usage: diagnose_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(silent.out other.out deckhand.err diagnose.out)
e2e_log_lines=30
start_display 1024x768

"$bin/deckhand-emulator" --silent --link "$work/silent" >"$work/silent.out" 2>&1 &
pids+=($!)
"$bin/deckhand-emulator" --line-settings 19200,8N1 --link "$work/other" >"$work/other.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$work/silent" ] && [ -L "$work/other" ] && break; sleep 0.05; done
[ -c "$work/silent" ] && [ -c "$work/other" ] || fail "the emulators made no links"
silent_settings=$(stty -F "$work/silent" -g)
other_settings=$(stty -F "$work/other" -g)

"$bin/deckhand" "$work/silent" "$work/other" >/dev/null 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")

timeout 120 /usr/bin/python3 "$here/diagnose.py" "$work/silent" "$work/other" \
  | tee "$work/diagnose.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "diagnosing through the window failed"

[ "$(stty -F "$work/silent" -g)" = "$silent_settings" ] || fail "the silent deck's line kept the battery's settings"
[ "$(stty -F "$work/other" -g)" = "$other_settings" ] || fail "the other deck's line kept the battery's settings"
echo "ok: both lines' settings are back byte for byte"

kill -TERM "$deckhand_pid"
for _ in $(seq 100); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after SIGTERM"
status=0
wait "$deckhand_pid" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "deckhand ended with status $status"
echo "ok: deckhand exited 0"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end: the real deckhand on Xvfb polling a deck whose status replies
# set PLAY with a wrong checksum; the lamps, the Deck Status grid and the log
# read through the accessibility tree (status_mirror.py). Usage:
# status_mirror_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(deck.out deckhand.err mirror.out)
start_display 1024x768

/usr/bin/python3 "$here/bad_status_deck.py" "$work/deck" >"$work/deck.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$work/deck" ] && break; sleep 0.05; done
[ -L "$work/deck" ] || fail "the deck made no link"

"$bin/deckhand" "$work/deck" >/dev/null 2>"$work/deckhand.err" &
deckhand_pid=$!
pids+=("$deckhand_pid")

timeout 120 /usr/bin/python3 "$here/status_mirror.py" | tee "$work/mirror.out"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the status mirror checks failed"

for _ in $(seq 100); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after Quit"
status=0
wait "$deckhand_pid" || status=$?
unset 'pids[-1]'
[ "$status" -eq 0 ] || fail "deckhand ended with status $status"
echo "ok: deckhand exited 0"

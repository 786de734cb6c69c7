#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real deckhand on Xvfb opening rfc2217:// to a hostile server on
# 127.0.0.1 (one that never answers, one that floods Telnet options):
# accessibility queries answered promptly all through the open, the failure
# shown after the server's 3 s bound with its words in the log, and Ctrl+Q
# ending the program within a second. Usage: network_open_test.sh BIN_DIR
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/session.sh
. "$here/session.sh"
e2e_logs=(server.err deckhand.err)
e2e_log_lines=20
start_display 1024x768

run() {
  local mode=$1
  rm -f "$work/port"
  /usr/bin/python3 "$here/hostile_rfc2217.py" "$mode" "$work/port" 2>"$work/server.err" &
  local server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || fail "the $mode server gave no port"
  local url
  url="rfc2217://127.0.0.1:$(cat "$work/port")"

  "$bin/deckhand" "$url" >/dev/null 2>"$work/deckhand.err" &
  local deckhand_pid=$!
  pids+=("$deckhand_pid")
  timeout 120 /usr/bin/python3 "$here/network_open.py" "$mode" || fail "driving the window on the $mode server failed"
  local start end
  start=$(date +%s%N)
  for _ in $(seq 300); do kill -0 "$deckhand_pid" 2>/dev/null || break; sleep 0.01; done
  end=$(date +%s%N)
  kill -0 "$deckhand_pid" 2>/dev/null && fail "deckhand did not end after Ctrl+Q on the $mode server"
  wait "$deckhand_pid" || fail "deckhand ended with a failure on the $mode server"
  unset 'pids[-1]'
  local ms=$(((end - start) / 1000000))
  echo "ok: Ctrl+Q ended deckhand in ${ms} ms on the $mode server (bound 1000 ms)"
  [ "$ms" -le 1000 ] || fail "Ctrl+Q took ${ms} ms"
  local said="Error opening network port $url - no answer from ${url#rfc2217://} to the COM-PORT option within 3 s."
  grep -qF "$said" "$work/deckhand.err" || fail "the log does not say '$said'"
  echo "ok: the log says '$said'"
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  unset 'pids[-1]'
}

run silent
run flood
echo "network open: passed"

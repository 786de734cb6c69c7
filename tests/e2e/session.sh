# SPDX-License-Identifier: MIT
# What every end-to-end script shares, sourced after `set -euo pipefail`: a
# work folder, the processes stopped at the end (newest first), the logs
# shown when the script fails, `fail`, and `start_display` for an Xvfb screen
# with a session bus and Qt publishing its accessibility tree.
#   e2e_logs=(deck.out deckhand.err)   files under $work to show on failure
#   e2e_log_lines=40                   how many of their last lines
work=$(mktemp -d)
pids=()
xvfb_pid=
e2e_logs=()
e2e_log_lines=40

cleanup() {
  local status=$?
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  if [ "$status" -ne 0 ]; then
    for f in "${e2e_logs[@]}"; do
      [ -f "$work/$f" ] && { echo "--- $f"; tail -n "$e2e_log_lines" "$work/$f"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Settings of the test's own, never the user's; Qt on the X server, unscaled,
# publishing its accessibility tree.
export XDG_CONFIG_HOME="$work/config"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR

# A display of the given size (1024x768 when none), replacing the last one,
# with a session bus of its own; Xvfb tells us its number.
start_display() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null || true
    kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  fi
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  eval "$(dbus-launch --sh-syntax)"
}

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The window stays responsive while it opens an RFC 2217 line to a server
that never agrees to the COM-PORT option.

Clicks Open on the line named on deckhand's command line, then times plain
accessibility queries (a control's position), 30 ms apart, until the Deck
field says the open failed and for a little after; prints their median,
95th percentile and worst beside their bounds. Then presses Ctrl+Q (the
calling script times the program's end). Exits non-zero on a failure.
"""
import statistics
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __import__("os").path.dirname(__file__))
from drive import click, control, fail, find_app, step, text_of, wait_for  # noqa: E402

P95_BOUND_MS = 50.0
WORST_BOUND_MS = 150.0
# The server is given 3 s to answer; the failure must be shown soon after.
FAILURE_BY_S = 4.5


def main():
    mode = sys.argv[1]
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    button = lambda name: control(app, ["push button", "check box", "toggle button"], name)
    deck = wait_for("the Deck field", lambda: control(app, ["text", "entry"], "Deck"))
    play = wait_for("the Play button", lambda: button("Play"))
    open_button = wait_for("the Open button", lambda: button("Open"))

    # The pointer away first: a move with --sync to where it already is
    # (the last run's Open button) waits for a motion that never comes.
    subprocess.run(["xdotool", "mousemove", "1", "1"], check=True)
    start = time.monotonic()
    click(open_button)
    samples = []
    failed_at = None
    while time.monotonic() - start < FAILURE_BY_S + 1.0:
        asked = time.monotonic()
        play.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        samples.append((time.monotonic() - asked) * 1000.0)
        if failed_at is None and text_of(deck) == "Network port error":
            failed_at = time.monotonic() - start
        elif failed_at is not None and time.monotonic() - start > failed_at + 0.5:
            break
        time.sleep(0.03)
    if not samples:
        fail("no query was made while opening")
    ordered = sorted(samples)
    p95 = ordered[int(0.95 * (len(ordered) - 1))]
    worst = ordered[-1]
    print("%s server: %d queries while opening, ms: median %.1f, 95th percentile %.1f, worst %.1f"
          " (bounds %.0f and %.0f)"
          % (mode, len(samples), statistics.median(samples), p95, worst, P95_BOUND_MS,
             WORST_BOUND_MS), flush=True)
    if failed_at is None:
        fail("the Deck field never said the open failed (it reads %r)" % text_of(deck))
    print("%s server: the failure was shown %.2f s after the click (the server's bound is 3 s)"
          % (mode, failed_at), flush=True)
    if p95 > P95_BOUND_MS or worst > WORST_BOUND_MS:
        fail("the window answered too slowly while the server was awaited")
    step("the window answered throughout the open")
    if failed_at < 2.5 or failed_at > FAILURE_BY_S:
        fail("the open failed after %.2f s, not after the 3 s bound" % failed_at)
    if button("Open") is None:
        fail("the button no longer reads Open after the failed open")
    step("the failed open is shown and the button reads Open")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
    step("Ctrl+Q pressed")


if __name__ == "__main__":
    main()

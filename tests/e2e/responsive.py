#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The window stays responsive while it polls a misbehaving deck.

With the line open and Auto Status ticked, times 40 plain accessibility
queries (a control's position), 60 ms apart, and prints their median, 95th
percentile and worst. Then, by the option given: --close clicks Close and
times until the button reads Open; --quit presses Ctrl+Q and returns (the
calling script times the program's end). Exits non-zero on a failure.
"""
import statistics
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __import__("os").path.dirname(__file__))
from drive import click, control, checked, fail, find_app, step, wait_for  # noqa: E402

P95_BOUND_MS = 50.0
WORST_BOUND_MS = 150.0
CLOSE_BOUND_S = 0.3


def main():
    then = sys.argv[1]  # --close or --quit
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    button = lambda name: control(app, ["push button", "check box", "toggle button"], name)
    click(wait_for("the Open button", lambda: button("Open")))
    wait_for("the port to open (button reads Close)", lambda: button("Close"))
    auto = wait_for("the Auto Status check box", lambda: control(app, ["check box"], "Auto Status"))
    click(auto)
    wait_for("auto status to be ticked", lambda: checked(auto))
    time.sleep(1.0)  # polling well under way

    play = button("Play")
    samples = []
    for _ in range(40):
        start = time.monotonic()
        play.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        samples.append((time.monotonic() - start) * 1000.0)
        time.sleep(0.06)
    ordered = sorted(samples)
    p95 = ordered[int(0.95 * (len(ordered) - 1))]
    worst = ordered[-1]
    print("query ms: median %.1f, 95th percentile %.1f, worst %.1f (bounds %.0f and %.0f)"
          % (statistics.median(samples), p95, worst, P95_BOUND_MS, WORST_BOUND_MS), flush=True)
    if p95 > P95_BOUND_MS or worst > WORST_BOUND_MS:
        fail("the window answered too slowly while polling")
    step("the window answers while polling")

    if then == "--close":
        close = button("Close")
        start = time.monotonic()
        click(close)
        wait_for("the line to close (button reads Open)", lambda: button("Open"), timeout=5.0)
        took = time.monotonic() - start
        print("close took %.3f s (bound %.1f s, the click itself included)" % (took, CLOSE_BOUND_S),
              flush=True)
        if took > CLOSE_BOUND_S:
            fail("Close took too long")
        step("Close closed the line")
        subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
    else:
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        step("Ctrl+Q pressed while polling")


if __name__ == "__main__":
    main()

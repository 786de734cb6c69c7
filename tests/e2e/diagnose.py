#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Tools > Diagnose Line… in the real window, read from outside.

Runs the battery on the first port offered (a silent deck) and, while it
waits on the line, times 20 plain accessibility queries 60 ms apart (median,
95th percentile, worst against 50 ms); then reads its finding from the
dialog's Findings list. Then types the second port (a deck at 19200 baud,
no parity), runs again and reads that finding. Usage: diagnose.py SILENT
OTHER. Exits non-zero on a failure.
"""
import statistics
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __import__("os").path.dirname(__file__))
from atspi import DEADLINE, button, click, fail, find, find_app, menu_item, ok, wait_for  # noqa: E402,E501

P95_BOUND_MS = 50.0


def findings(app):
    found = find(app, "Findings", ["list"])
    if found is None:
        return []
    return [child.name for child in found if child is not None]


def finding_with(app, words):
    return next((text for text in findings(app) if words in text), None)


def state(app, prefix):
    """The dialog's state line, once it starts with `prefix`."""
    def probe():
        dialog = find(app, "Diagnose Line", ["dialog"])
        if dialog is None:
            return None
        stack = [dialog]
        while stack:
            node = stack.pop()
            if node.getRoleName() == "label" and (node.name or "").startswith(prefix):
                return node.name
            stack.extend(c for c in node if c is not None)
        return None
    return probe


def first_with_role(node, role):
    stack = [node]
    while stack:
        here = stack.pop(0)
        if here.getRoleName() == role:
            return here
        stack.extend(c for c in here if c is not None)
    return None


def main():
    silent, other = sys.argv[1], sys.argv[2]
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    menu_item(app, "Tools", "Diagnose Line\u2026")
    dialog = wait_for("the Diagnose Line dialog", lambda: find(app, "Diagnose Line", ["dialog"]))
    combo = wait_for("the port to diagnose", lambda: first_with_role(dialog, "combo box"))
    if combo.name != silent:
        fail("the dialog offers %r, not the window's chosen port %r" % (combo.name, silent))
    ok("the dialog offers the window's chosen port")
    click(wait_for("the Run button", lambda: button(app, "Run")))
    wait_for("the battery to start", state(app, "Diagnosing"))

    probe = wait_for("the Close button", lambda: button(app, "Close"))
    samples = []
    for _ in range(20):
        start = time.monotonic()
        probe.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        samples.append((time.monotonic() - start) * 1000.0)
        time.sleep(0.06)
    still = state(app, "Diagnosing")()
    ordered = sorted(samples)
    p95 = ordered[int(0.95 * (len(ordered) - 1))]
    print("query ms while the battery runs: median %.1f, 95th percentile %.1f, worst %.1f "
          "(bound %.0f)" % (statistics.median(samples), p95, ordered[-1], P95_BOUND_MS), flush=True)
    if not still:
        fail("the battery had ended before the queries were done")
    if p95 > P95_BOUND_MS:
        fail("the window answered too slowly while the battery ran")
    ok("the window answers while the battery runs")

    wait_for("the battery to end", state(app, "Done"), timeout=DEADLINE)
    text = wait_for("the nothing-back finding",
                    lambda: finding_with(app, "fault: Nothing comes back at all"))
    if "evidence:" not in text or "what to do:" not in text:
        fail("the finding lacks its evidence or what to do: %r" % text)
    ok("the silent deck's finding reads: " + text.splitlines()[0])
    if not state(app, "Done: a fault was found.")():
        fail("the state line does not say a fault was found")
    ok("the state line says a fault was found")

    # The other port, typed over the first, as an operator would.
    click(wait_for("the port's text", lambda: first_with_role(combo, "text")))
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "5", other], check=True)
    wait_for("the second port typed", lambda: combo.name == other)
    click(wait_for("the Run button", lambda: button(app, "Run")))
    text = wait_for("the other-settings finding",
                    lambda: finding_with(app, "The device answers at 19200 baud, no parity: "
                                              "set it to 38400 8O1."))
    ok("the second deck's finding reads: " + text.splitlines()[0])
    wait_for("the battery to end", state(app, "Done"))
    click(wait_for("the Close button", lambda: button(app, "Close")))
    ok("the dialog closed")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Timing dock from outside, as a user reaches it.

Opens the line, chooses a poll period of one field at 50 Hz (Options > Poll
Period) and checks the status bar says so, starts polling, shows the Timing
dock (View > Timing), saves its picture as SVG through its right-click menu
and Qt's file dialog, and checks the saved picture: histogram bars on both
sides of the dashed budget line. Then Quit.

The right-click menu is a popup, which Qt does not publish on the
accessibility bus; its item is chosen with the keyboard, the dialog and
everything else are found through the tree.

Usage: timing.py SVG_PATH
"""
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

import pyatspi

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from atspi import (button, click, fail, find, find_app, menu_item, ok, showing,  # noqa: E402
                   wait_for, wait_for_quietly)
SVG_PATH = sys.argv[1]
BUDGET_COLOUR = "#d50000"
PAPER = "#ffffff"


def read_svg(path):
    """The histogram's bars left and right of the budget line, as counts of rects."""
    root = ElementTree.parse(path).getroot()
    width, height = (float(v) for v in root.get("viewBox").split()[2:4])
    # The histogram holds the upper 55% of the picture; its bars start below
    # its title and legend.
    split = round(height * 0.55)
    budget_x = None
    bars = []
    for group in root.iter("{http://www.w3.org/2000/svg}g"):
        stroke = group.get("stroke", "")
        fill = group.get("fill", "")
        for element in group:
            tag = element.tag.split("}")[-1]
            if tag == "polyline" and stroke == BUDGET_COLOUR and budget_x is None:
                points = [tuple(float(c) for c in p.split(","))
                          for p in element.get("points").split()]
                xs = {round(p[0], 1) for p in points}
                ys = [p[1] for p in points]
                if len(xs) == 1 and max(ys) <= split:  # the histogram's upright line
                    budget_x = xs.pop()
            elif tag == "rect" and fill not in ("", "none", PAPER):
                x, y = float(element.get("x")), float(element.get("y"))
                w, h = float(element.get("width")), float(element.get("height"))
                if y >= 14 and y + h <= split + 0.5 and w < width / 4:
                    bars.append((x, w))
    if budget_x is None:
        return None
    left = sum(1 for x, w in bars if x + w <= budget_x)
    right = sum(1 for x, w in bars if x >= budget_x)
    return budget_x, left, right


def save_svg(app, view):
    if os.path.exists(SVG_PATH):
        os.remove(SVG_PATH)
    # A context menu is a popup, which Qt leaves out of the accessibility
    # tree: its second item (Save as SVG...) is chosen with the keyboard, as
    # a user without a pointer would.
    dialog = None
    for _ in range(3):
        click(view, button=3)
        time.sleep(1.0)
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True)
        dialog = wait_for_quietly(
            lambda: find(app, "Save the timing picture", ["dialog", "file chooser"]), 10)
        if dialog is not None:
            break
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    if dialog is None:
        fail("the right-click menu's Save as SVG opened no dialog")
    wait_for("the save dialog to show", lambda: showing(dialog))
    time.sleep(0.5)  # the file name field takes the focus once the dialog is up
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", SVG_PATH], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for("the SVG file " + SVG_PATH,
             lambda: os.path.exists(SVG_PATH) and os.path.getsize(SVG_PATH) > 0)
    time.sleep(0.3)  # written whole once the painter ended


def main():
    app = wait_for("Deckhand on the accessibility bus", find_app)
    wait_for("the main window", lambda: find(app, "Deckhand", ["frame", "window"]))
    click(wait_for("the Open button", lambda: button(app, "Open")))
    wait_for("the line to open (the button reads Close)", lambda: button(app, "Close"))

    menu_item(app, "Options", "Poll Period", "One Field at 50 Hz (20 ms)")
    auto = wait_for("Auto Status", lambda: find(app, "Auto Status", ["check box"]))
    wait_for("Auto Status to be enabled", lambda: auto.getState().contains(pyatspi.STATE_ENABLED))
    click(auto)
    wait_for("Auto Status to be ticked", lambda: auto.getState().contains(pyatspi.STATE_CHECKED))
    period = wait_for("the poll period in the status bar",
                      lambda: find(app, "Poll period", ["label"]))
    wait_for("the status bar to say 'Polling every 20 ms'",
             lambda: period.description == "Polling every 20 ms")
    ok("the status bar says %r" % period.description)

    menu_item(app, "View", "Timing")
    view = wait_for("the timing picture",
                    lambda: find(app, "Round trip histogram and timeline"))
    wait_for("the timing picture to show", lambda: showing(view))
    ok("the Timing dock is shown")

    # One reply in ten is late: a few hundred trips put bars on both sides.
    end = time.monotonic() + 60
    seen = None
    while time.monotonic() < end:
        time.sleep(5)
        save_svg(app, view)
        seen = read_svg(SVG_PATH)
        if seen is not None and seen[1] > 0 and seen[2] > 0:
            break
    if seen is None:
        fail("the saved picture has no budget line")
    budget_x, left, right = seen
    if left == 0 or right == 0:
        fail("bars left of the budget line: %d, right of it: %d" % (left, right))
    ok("the saved SVG has %d bars left of the budget line (x=%.1f) and %d right of it"
       % (left, budget_x, right))

    menu_item(app, "File", "Quit")
    ok("quit chosen")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Watch the emulated deck's tap links through the real Deckhand window.

Chooses File > Watch a Line..., types the two tap links into the dialog,
then drives the deck with deckhand-cli (Play, then polling) and reads back
through the accessibility tree: log rows with origin "tap", the time code
field following the deck, no control that writes enabled. Then Stop
Watching, and Quit. Usage: watch.py [--watch-only] DECKHAND_CLI WORK_DIR
"""
import re
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from drive import (click, control, fail, find_app, find_log_table, log_row, step,  # noqa: E402
                   text_of, wait_for)

# --watch-only: start watching and stop there (the test then ends Deckhand).
WATCH_ONLY = "--watch-only" in sys.argv
sys.argv = [a for a in sys.argv if a != "--watch-only"]
CLI = sys.argv[1]
WORK = sys.argv[2]
DECK, CMD, REPLY = WORK + "/deck", WORK + "/cmd", WORK + "/reply"

# Every control of the window that could make Deckhand write to a line.
BUTTON = ["push button", "check box", "toggle button"]
WRITING = [(BUTTON, "Open"), (BUTTON, "Play"), (BUTTON, "Stop"), (BUTTON, "Rewind"),
           (BUTTON, "Fast Fwd"), (BUTTON, "Auto Status"), (BUTTON, "Send hex"),
           (["text", "entry"], "Hex entry")]


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def combo_boxes(node, found=None):
    """Every combo box under `node`: the port list, the command pop-up and
    the send panel's pickers (the window has no other)."""
    found = [] if found is None else found
    try:
        if node.getRoleName() == "combo box":
            found.append(node)
        for child in node:
            if child is not None:
                combo_boxes(child, found)
    except Exception:  # a node can vanish while we walk
        pass
    return found


def check_nothing_writes(app, when):
    for roles, name in WRITING:
        node = wait_for("the %s control" % name, lambda: control(app, roles, name))
        if enabled(node):
            fail("%s is enabled %s" % (name, when))
    combos = combo_boxes(app)
    if len(combos) < 3:
        fail("only %d combo boxes found" % len(combos))
    for combo in combos:
        if enabled(combo):
            fail("the combo box %r is enabled %s" % (combo.name, when))
    return len(combos)


def menu_item(app, name):
    click(wait_for("the File menu", lambda: control(app, ["menu item", "menu"], "File")))
    click(wait_for("the %s item" % name, lambda: control(app, ["menu item"], name)))


def type_into(node, text):
    click(node)
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    wait_for("%r typed" % text, lambda: text_of(node) == text)


def parmrk(path):
    settings = subprocess.run(["stty", "-a", "-F", path], capture_output=True, text=True).stdout
    return re.search(r"(^|\s)parmrk(\s|$)", settings) is not None


def main():
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    step("window found")
    field = lambda name: control(app, ["text", "entry"], name)
    tc = wait_for("the time code field", lambda: field("Time code"))

    menu_item(app, "Watch a Line\u2026")
    type_into(wait_for("the commands port", lambda: field("Commands port")), CMD)
    type_into(wait_for("the replies port", lambda: field("Replies port")), REPLY)
    click(wait_for("the Watch button", lambda: control(app, ["push button"], "Watch")))
    status = wait_for("the line status", lambda: control(app, ["label"], "Line status"))
    wait_for("the status bar to say what is watched",
             lambda: (status.description or "").startswith("Watching " + CMD))
    if not (parmrk(CMD) and parmrk(REPLY)):
        fail("the tap links were not opened with parity marks")
    step("watching: %s" % status.description)
    if WATCH_ONLY:
        return

    combos = check_nothing_writes(app, "while watching")
    step("no control that writes is enabled (%d buttons and fields, %d combo boxes)"
         % (len(WRITING), combos))

    # deckhand-cli drives the deck: Play, then polling for a while.
    subprocess.run([CLI, "send", DECK, "play"], check=True, capture_output=True, timeout=20)
    poller = subprocess.Popen([CLI, "poll", DECK, "--period", "0.1", "--duration", "30"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        table = find_log_table(app)
        row = wait_for("a tap row for Play", lambda: log_row(table, "tap", "Play"))
        if row["Sent"] != "20 01 21" or row["Reply"] != "10 01 11" or row["Outcome"] != "ack":
            fail("the tap row for Play reads %r" % row)
        step("the log's tap row for Play: %s %s in %s" % (row["Sent"], row["Outcome"],
                                                          row["Round trip"]))
        row = wait_for("a tap row for the time code",
                       lambda: log_row(table, "tap", "Current Time Sense (LTC)"))
        if not re.fullmatch(r"LTC \d\d:\d\d:\d\d:\d\d.*", row["Decoded"] or ""):
            fail("the tap row for the time code reads %r" % row)
        step("the log's tap row for the time code: %s" % row["Decoded"])

        first = wait_for("a time code from the deck",
                         lambda: text_of(tc) if re.fullmatch(r"01:\d\d:\d\d:\d\d", text_of(tc))
                         else None)
        second = wait_for("the time code to follow the playing deck",
                          lambda: text_of(tc) if text_of(tc) != first else None)
        if second < first:
            fail("the time code went back from %s to %s" % (first, second))
        step("the time code follows the deck: %s then %s" % (first, second))

        check_nothing_writes(app, "while the deck is driven")
        step("still no control that writes is enabled")
    finally:
        poller.terminate()
        poller.wait(timeout=20)

    menu_item(app, "Stop Watching")
    wait_for("the Open button back", lambda: enabled(control(app, ["push button"], "Open")))
    if parmrk(CMD) or parmrk(REPLY):
        fail("the tap links kept Deckhand's settings after Stop Watching")
    step("stopped watching: the Open button is back, the tap links put back")

    menu_item(app, "Quit")
    step("quit chosen")


if __name__ == "__main__":
    main()

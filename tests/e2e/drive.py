#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drive the real Deckhand window the way an operator does, from outside.

Finds the controls through the accessibility tree, clicks them with real X
pointer events (xdotool), and reads back what the window shows. Prints one
line per step; exits non-zero on the first thing that is not as it should be.
"""
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from atspi import (click, expect_log_row, fail, find_app, find_log_table, log_row,  # noqa: E402,F401
                   wait_for)
from atspi import ok as step  # noqa: E402


def take_option(name):
    """The value after `name` on the command line (both taken out of sys.argv), or None."""
    if name not in sys.argv:
        return None
    at = sys.argv.index(name)
    value = sys.argv[at + 1]
    del sys.argv[at:at + 2]
    return value


OPEN_ONLY = "--open-only" in sys.argv  # open the port, send 20 01 typed as hex, stop there
sys.argv = [a for a in sys.argv if a != "--open-only"]
# --fault KIND: the deck is silent, NAKs everything, cuts replies short
# (silent, nak, short) or vanishes (vanish, with --deck-pid PID, the emulator
# to end); the log's row for the spoilt exchange is checked, then Quit.
FAULT = take_option("--fault")
DECK_PID = take_option("--deck-pid")
TRACE = sys.argv[1]  # the emulated deck's trace file


def find(node, role, name):
    try:
        if node.getRoleName() == role and node.name == name:
            return node
        for child in node:
            found = find(child, role, name) if child is not None else None
            if found is not None:
                return found
    except Exception:  # a node can vanish while we walk
        return None
    return None


def control(app, roles, name):
    for role in roles:
        found = find(app, role, name)
        if found is not None:
            return found
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, -1)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def quit_by_menu(app):
    # Quit the way an operator does: the File menu, then Quit.
    click(wait_for("the File menu", lambda: control(app, ["menu item", "menu"], "File")))
    click(wait_for("the Quit item", lambda: control(app, ["menu item"], "Quit")))
    step("quit chosen")


def process_ended(pid):
    """True once `pid` is gone or a zombie waiting for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def drive_fault(app, button, kind):
    """One fault of the deck, read back as the log's row for the exchange it spoils."""
    table = find_log_table(app)
    play = wait_for("the Play button", lambda: button("Play"))
    wait_for("Play to be enabled", lambda: play.getState().contains(pyatspi.STATE_ENABLED))
    if kind == "silent":
        click(play)
        row = expect_log_row(table, "click", "Play", Sent="20 01 21", Reply="",
                             Outcome="no reply", Decoded="")
        step("a silent deck's row for Play reads %s" % row["Outcome"])
    elif kind == "nak":
        click(play)
        row = expect_log_row(table, "click", "Play", Sent="20 01 21", Reply="11 12 01 24",
                             Outcome="nak", Decoded="nak: undefined command")
        step("a NAK's row for Play reads %r" % row["Decoded"])
    elif kind == "short":
        # A three-byte acknowledge loses nothing to the cut; the five-byte
        # device type reply does. Typed as hex, so that no poll step (each
        # waiting out the deadline for the rest) holds the window up.
        hex_entry = wait_for("the hex entry", lambda: control(app, ["text", "entry"], "Hex entry"))
        click(hex_entry)
        subprocess.run(["xdotool", "type", "--delay", "30", "00 11"], check=True)
        wait_for("the typed bytes in the hex entry", lambda: text_of(hex_entry) == "00 11")
        click(wait_for("the Send hex button", lambda: button("Send hex")))
        row = expect_log_row(table, "click", "Device Type Request", Sent="00 11 11",
                             Reply="12 11 20", Outcome="short reply",
                             Decoded="short reply: 3 of 5 bytes")
        step("a short reply's row reads %r" % row["Decoded"])
    elif kind == "vanish":
        click(play)
        expect_log_row(table, "click", "Play", Sent="20 01 21", Outcome="ack")
        pid = int(DECK_PID)
        os.kill(pid, signal.SIGTERM)
        wait_for("the emulated deck to end", lambda: process_ended(pid))
        click(wait_for("the Stop button", lambda: button("Stop")))
        row = expect_log_row(table, "click", "Stop", Sent="20 00 20", Reply="",
                             Outcome="line lost", Decoded="")
        wait_for("the line to be closed (button reads Open)", lambda: button("Open"))
        step("after the deck vanished the row for Stop reads %s, and the line is closed"
             % row["Outcome"])
    else:
        fail("no such fault: " + kind)
    quit_by_menu(app)


def main():
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    step("window found")

    button = lambda name: control(app, ["push button", "check box", "toggle button"], name)
    field = lambda name: control(app, ["text", "entry"], name)

    open_button = wait_for("the Open button", lambda: button("Open"))
    tc = wait_for("the time code field", lambda: field("Time code"))
    deck = wait_for("the deck field", lambda: field("Deck"))
    sent = wait_for("the sent field", lambda: field("Sent"))
    received = wait_for("the received field", lambda: field("Received"))
    round_trip = wait_for("the round-trip field", lambda: field("Round trip"))
    if text_of(tc) != "--:--:--:--":
        fail("time code at start-up reads %r" % text_of(tc))

    click(open_button)
    wait_for("the port to open (button reads Close)", lambda: button("Close"))
    step("port opened")
    if FAULT is not None:
        drive_fault(app, button, FAULT)
        return
    if OPEN_ONLY:
        # Nothing has been sent in this run: the typed message is the first
        # the Sent field shows.
        hex_entry = wait_for("the hex entry", lambda: field("Hex entry"))
        click(hex_entry)
        subprocess.run(["xdotool", "type", "--delay", "30", "20 01"], check=True)
        wait_for("the typed bytes in the hex entry", lambda: text_of(hex_entry) == "20 01")
        click(wait_for("the Send hex button", lambda: button("Send hex")))
        wait_for("the typed message to show as sent", lambda: text_of(sent) == "0x20  01  21  ")
        step("hex entry 20 01 sent as %s" % text_of(sent).strip())

        # Cue up to a time code (the deck starts a few seconds before it),
        # then an LTC sense typed in the hex entry shows it in the large
        # field, with its source beside it.
        cue = wait_for("the cue entry", lambda: field("Cue time code"))
        click(cue)
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "30", "01:02:03:04"], check=True)
        wait_for("the typed cue point", lambda: text_of(cue) == "01:02:03:04")
        click(wait_for("the Cue button", lambda: button("Cue")))
        wait_for("the cue to go out", lambda: text_of(sent).startswith("0x24  31  04  03  02  01"))
        step("cue sent as %s" % text_of(sent).strip())
        source = wait_for("the time code source", lambda: control(app, ["label"], "Time code source"))
        for _ in range(10):
            time.sleep(0.5)  # the deck winds to the cue point at ten times play speed
            click(hex_entry)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True)
            subprocess.run(["xdotool", "type", "--delay", "30", "61 0c 01"], check=True)
            wait_for("the typed sense", lambda: text_of(hex_entry) == "61 0c 01")
            click(button("Send hex"))
            wait_for("the sense to go out", lambda: text_of(sent) == "0x61  0c  01  6e  ")
            if text_of(tc) == "01:02:03:04":
                break
        if text_of(tc) != "01:02:03:04":
            fail("after the cue the time code reads %r" % text_of(tc))
        wait_for("LTC beside the time code", lambda: source.description == "LTC")
        step("cued to %s, read back as LTC" % text_of(tc))
        return

    play = wait_for("the Play button", lambda: button("Play"))
    wait_for("Play to be enabled", lambda: play.getState().contains(pyatspi.STATE_ENABLED))
    click(play)
    wait_for("the Play exchange to show", lambda: text_of(sent) == "0x20  01  21  ")
    wait_for("the acknowledge", lambda: text_of(received) == "0x10  01  11    (Ack)")
    wait_for("a round-trip time", lambda: text_of(round_trip).endswith(" msec"))
    if not checked(play):
        fail("the play lamp is not lit after Play")
    step("Play sent, acknowledged in %s" % text_of(round_trip))

    log_table = wait_for("the exchange log's table",
                         lambda: control(app, ["table"], "Exchange log rows"))
    wait_for("a row for the Play click in the exchange log",
             lambda: log_table.queryTable().nRows >= 1)
    step("the exchange log shows %d row(s)" % log_table.queryTable().nRows)
    row = expect_log_row(find_log_table(app), "click", "Play", Sent="20 01 21",
                         Reply="10 01 11", Outcome="ack", Decoded="ack")
    step("the log's row for the Play click reads %s in %s" % (row["Outcome"], row["Round trip"]))

    auto = wait_for("the Auto Status check box", lambda: control(app, ["check box"], "Auto Status"))
    click(auto)
    wait_for("auto status to be ticked", lambda: checked(auto))
    wait_for("the model name from polling", lambda: text_of(deck) == "BVW-40")
    first = wait_for("a time code from polling", lambda: text_of(tc) if text_of(tc) != "--:--:--:--" else None)
    wait_for("the time code to advance", lambda: text_of(tc) != first)
    if not checked(play):
        fail("the play lamp went out while the deck plays")
    for other in ("Stop", "Rewind", "Fast Fwd"):
        if checked(button(other)):
            fail("the %s lamp is lit while the deck plays" % other)
    step("polling shows %s at %s" % (text_of(deck), text_of(tc)))

    # The poll steps' rows, read back from the log.
    expect_log_row(log_table, "poll", "Device Type Request", Sent="00 11 11",
                   Outcome="reply", Decoded="model BVW-40 (code 2001)")
    row = expect_log_row(log_table, "poll", "Current Time Sense (LTC)", Sent="61 0c 01 6e",
                         Outcome="reply", Decoded=re.compile(r"LTC \d\d:\d\d:\d\d:\d\d"))
    step("the log's poll rows read the model and %r" % row["Decoded"])
    row = expect_log_row(log_table, "poll", "Status Sense (bytes 0-8)", Sent="61 20 09 8a",
                         Outcome="reply",
                         Decoded=re.compile(r"status bytes 0-8: [0-9a-f ]+; set: (.*, )?PLAY(, .*)?"
                                            r"(; changed: .*)?"))
    step("the log's status row reads %r" % row["Decoded"])

    # Let one whole poll cycle reach the deck before anything else happens.
    def polls_after_play():
        lines = [l.split(" ", 1)[1].strip() for l in open(TRACE) if " " in l]
        return "20 01 21" in lines and len(lines) - lines.index("20 01 21") - 1 >= 7
    wait_for("a whole poll cycle at the deck", polls_after_play)

    # Leave a picture of the window as it is now, and the play lamp's place on it.
    box = play.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print("play-lamp %d %d %d %d" % (box.x, box.y, box.width, box.height), flush=True)
    if len(sys.argv) > 2:
        subprocess.run(["import", "-window", "root", sys.argv[2]], check=True)
        step("screenshot " + sys.argv[2])

    quit_by_menu(app)


if __name__ == "__main__":
    main()

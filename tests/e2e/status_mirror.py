#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The lamps and the Deck Status grid read one memory of the deck's status:
against a deck whose status replies say PLAY with a wrong checksum, polling
lights the Play button and the grid's PLAY reads "set", while the log's row
for the status sense still says "bad checksum". Read from outside through
the accessibility tree."""
import sys

import pyatspi

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from atspi import button, click, expect_log_row, fail, find, find_app, find_log_table, ok, wait_for  # noqa: E402



def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def main():
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    grid = wait_for("the Deck status grid", lambda: find(app, "Deck status grid"))
    play_bit = wait_for("the grid's PLAY bit", lambda: find(grid, "PLAY", ["label"]))
    if play_bit.description != "clear":
        fail("before the line is open the grid's PLAY reads %r" % play_bit.description)
    play = wait_for("the Play button", lambda: button(app, "Play"))
    if checked(play):
        fail("the Play lamp is lit before the line is open")

    click(wait_for("the Open button", lambda: button(app, "Open")))
    wait_for("the port to open (button reads Close)", lambda: button(app, "Close"))
    auto = wait_for("the Auto Status check box", lambda: find(app, "Auto Status", ["check box"]))
    click(auto)
    wait_for("auto status to be ticked", lambda: checked(auto))
    ok("polling a deck whose status replies have a wrong checksum")

    wait_for("the Play lamp lit by the status reply", lambda: checked(play))
    ok("the Play lamp is lit")
    wait_for("the grid's PLAY to read set", lambda: play_bit.description == "set")
    ok("the grid's PLAY reads set")
    for other in ("Stop", "Rewind", "Fast Fwd"):
        if checked(button(app, other)):
            fail("the %s lamp is lit" % other)

    row = expect_log_row(find_log_table(app), "poll", "Status Sense (bytes 0-8)",
                         Sent="61 20 09 8a", Outcome="bad checksum")
    ok("the log's status row says %r" % row["Decoded"])

    click(auto)
    wait_for("auto status to be cleared", lambda: not checked(auto))
    click(wait_for("the File menu", lambda: find(app, "File", ["menu item", "menu"])))
    click(wait_for("the Quit item", lambda: find(app, "Quit", ["menu item"])))
    ok("quit chosen")


if __name__ == "__main__":
    main()

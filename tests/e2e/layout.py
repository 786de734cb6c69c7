#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Check the real Deckhand window's layout from outside, as a user sees it.

Reads the accessibility tree (extents of cells, lamps and their scroll
areas), acts with real X events (xdotool) and prints one line per check;
exits non-zero on the first thing that is not as it should be.

Usage: layout.py STEP [options]
  first-sight --screen WxH --path LINE [--shot PNG] --dock-file FILE
      the log, the status grid, the search field and the line's state at
      first sight; then the status dock is floated, moved, and Quit
  restored --screen WxH --dock-file FILE
      the status dock is where it was left; Reset Layout brings the first
      layout back; then the window is made larger than the screen, and Quit
  inside --screen WxH
      the window opens inside the screen; Quit
  pose --screen WxH
      opens the line, plays, polls until the log has rows, and stops there
      (for scripts/screenshot)
  small --screen WxH --gone PATH --local LINE --deck LINE
      the window fits a small screen with every control of the main panel on
      it; a failed open says why; the LOCAL lamp reads set on a deck at
      LOCAL and clear on another; Quit
"""
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from atspi import (button, children, click, fail, find, find_app, menu_item, ok,  # noqa: E402
                   showing, wait_for)

# The exchange log's columns, as its table names them.
LOG_COLUMNS = ["Time", "Origin", "Command", "Sent", "Reply", "Outcome", "Decoded", "Round trip"]
# The named status bits, as their lamps are named.
STATUS_BITS = [
    "LOCAL", "HARD ERROR", "SERVO REF MISSING", "CASSETTE OUT",
    "PLAY", "RECORD", "FAST FWD", "REWIND", "EJECT", "STOP", "TENSION RELEASE", "STANDBY",
    "CUE UP", "STILL", "DIRECTION", "VAR", "JOG", "SHUTTLE", "TSO MODE", "SERVO LOCK",
    "IN DATA SET", "OUT DATA SET", "FREEZE", "AUTO MODE",
    "PREROLL", "PREVIEW", "AUTO EDIT", "REVIEW", "EDIT", "FULL EE ON", "SELECT EE ON",
    "A1", "A2", "A3", "A4", "VIDEO", "ASSEMBLE", "INSERT",
    "REC INHIBIT", "EOT", "FUNCTION ABORT",
]
# The main panel's boxes, whose controls must all be reachable.
MAIN_BOXES = ["Serial Port", "Last Exchange", "Deck Control"]
MIN_LOG_ROWS = 12


def option(name, default=None):
    if name not in sys.argv:
        return default
    return sys.argv[sys.argv.index(name) + 1]


STEP = sys.argv[1]
SCREEN = tuple(int(v) for v in option("--screen", "1280x800").split("x"))


class Box:
    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h

    def inside(self, other):
        return (self.x >= other.x and self.y >= other.y and self.x + self.w <= other.x + other.w
                and self.y + self.h <= other.y + other.h)

    def __repr__(self):
        return "%dx%d+%d+%d" % (self.w, self.h, self.x, self.y)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return Box(e.x, e.y, e.width, e.height)


SCREEN_BOX = Box(0, 0, SCREEN[0], SCREEN[1])


def keys(*names):
    subprocess.run(["xdotool", "key"] + list(names), check=True)


def main_window(app):
    return wait_for("the main window", lambda: find(app, "Deckhand", ["frame", "window"]))


def quit_by_menu(app):
    menu_item(app, "File", "Quit")
    ok("quit chosen")


def open_line(app):
    click(wait_for("the Open button", lambda: button(app, "Open")))
    wait_for("the line to open (the button reads Close)", lambda: button(app, "Close"))


def start_polling(app):
    auto = wait_for("Auto Status", lambda: find(app, "Auto Status", ["check box"]))
    wait_for("Auto Status to be enabled", lambda: auto.getState().contains(pyatspi.STATE_ENABLED))
    if not auto.getState().contains(pyatspi.STATE_CHECKED):
        click(auto)
    wait_for("Auto Status to be ticked", lambda: auto.getState().contains(pyatspi.STATE_CHECKED))


def window_on_screen(app):
    window = extents(main_window(app))
    if not window.inside(SCREEN_BOX):
        fail("the window %r is not inside the %dx%d screen" % (window, SCREEN[0], SCREEN[1]))
    return window


def check_log(app):
    """Every column title inside the table, and at least MIN_LOG_ROWS whole rows."""
    table = wait_for("the exchange log's table", lambda: find(app, "Exchange log rows", ["table"]))
    cells = table.queryTable()
    wait_for("%d rows in the log" % (MIN_LOG_ROWS + 8),
             lambda: table.queryTable().nRows >= MIN_LOG_ROWS + 8, timeout=40)
    view = extents(table)
    if not view.inside(SCREEN_BOX):
        fail("the log's table %r is not on the screen" % view)
    header_bottom = 0
    for column, name in enumerate(LOG_COLUMNS):
        header = cells.getColumnHeader(column)
        if header is None or header.name != name:
            fail("column %d's header is %r" % (column, header and header.name))
        box = extents(header)
        if not box.inside(view):
            fail("the %s column's header %r is not wholly inside the table %r" % (name, box, view))
        header_bottom = max(header_bottom, box.y + box.h)
    ok("every column title is inside the log's table %r, the last ending at x=%d"
       % (view, box.x + box.w))
    # The table follows the newest row: count whole rows from the bottom up.
    rows = table.queryTable().nRows
    body = Box(view.x, header_bottom, view.w, view.y + view.h - header_bottom)
    whole = 0
    for row in range(rows - 1, max(-1, rows - 41), -1):
        cell = cells.getAccessibleAt(row, 0)
        if cell is not None and extents(cell).inside(body):
            whole += 1
    if whole < MIN_LOG_ROWS:
        fail("only %d whole rows of the log are visible in %r" % (whole, body))
    ok("%d whole log rows are visible" % whole)


def check_lamps(app):
    """Every named status bit's lamp wholly inside the visible part of its scroll area."""
    grid = wait_for("the status grid", lambda: find(app, "Deck status bits"))
    area = wait_for("the status grid's scroll area", lambda: find(app, "Deck status grid"))
    visible = extents(area)
    for bar in children(area):
        if bar.getRoleName() == "scroll bar" and showing(bar):
            box = extents(bar)
            if box.w < box.h:
                visible.w -= box.w
            else:
                visible.h -= box.h
    if not visible.inside(SCREEN_BOX):
        fail("the status grid %r is not on the screen" % visible)
    lamps = {c.name: c for c in children(grid) if c.getRoleName() == "label"}
    for name in STATUS_BITS:
        lamp = lamps.get(name)
        if lamp is None:
            fail("no lamp for %s" % name)
        box = extents(lamp)
        if not box.inside(visible):
            fail("the %s lamp %r is not wholly inside the visible grid %r" % (name, box, visible))
    ok("all %d named status lamps are wholly visible in %r" % (len(STATUS_BITS), visible))


def check_search_field(app):
    """The placeholder fits: typed into the field, the same text spans less than its width."""
    field = wait_for("the search field", lambda: find(app, "Search the log", ["text", "entry"]))
    placeholder = field.description or field.name
    box = extents(field)
    click(field)
    subprocess.run(["xdotool", "type", "--delay", "20", placeholder], check=True)
    text = field.queryText()
    wait_for("the typed placeholder", lambda: text.getText(0, -1) == placeholder)
    first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    last = text.getCharacterExtents(len(placeholder) - 1, pyatspi.DESKTOP_COORDS)
    span = last[0] + last[2] - first[0]
    keys("ctrl+a", "BackSpace")
    wait_for("the search field to be empty", lambda: text.getText(0, -1) == "")
    # A frame and a margin on either side.
    if span + 10 > box.w:
        fail("the search field is %d pixels wide for %r, %d pixels of text" % (box.w, placeholder, span))
    ok("the search field (%d px) holds its placeholder %r (%d px)" % (box.w, placeholder, span))


def line_state(app):
    label = find(app, "Line state", ["label"])
    return (label.description or "") if label is not None else ""


def status_dock(app):
    """The status dock, by its title: docked or floating, a frame of its own."""
    return find(app, "Deck Status", ["frame", "window"])


def first_sight():
    path = option("--path")
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    window = window_on_screen(app)
    ok("the window %r is inside the screen" % window)
    if window.w < SCREEN[0] * 0.85 or window.h < SCREEN[1] * 0.85:
        fail("the window %r uses less of the screen than it should" % window)
    open_line(app)
    state = wait_for("the line's state in the status bar", lambda: line_state(app) or None)
    if state != path + " \u2014 38400 8O1":
        fail("the line's state reads %r" % state)
    ok("the status bar reads %r" % state)
    click(wait_for("Play", lambda: button(app, "Play")))
    start_polling(app)
    check_log(app)
    check_lamps(app)
    check_search_field(app)
    play = wait_for("the PLAY lamp", lambda: find(app, "PLAY", ["label"]))
    wait_for("the PLAY lamp to read set", lambda: play.description == "set")
    ok("the PLAY lamp reads %r" % play.description)
    shot = option("--shot")
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
        ok("screenshot " + shot)

    # Float the status dock (its Float button) and move it.
    dock = wait_for("the status dock", lambda: status_dock(app))
    before = extents(dock)
    click(wait_for("the status dock's Float button", lambda: find(dock, "Float", ["push button"])))
    wid = wait_for("the floating status dock's window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Deck Status$"],
        capture_output=True, text=True).stdout.split())[0]
    subprocess.run(["xdotool", "windowmove", "--sync", wid, "600", "90"], check=True)
    moved = wait_for("the dock to move", lambda: (lambda b: b if abs(b.x - 600) <= 12 else None)(
        extents(status_dock(app))))
    with open(option("--dock-file"), "w") as out:
        out.write("%d %d %d %d\n" % (moved.x, moved.y, moved.w, moved.h))
        out.write("%d %d %d %d\n" % (before.x, before.y, before.w, before.h))
    ok("the status dock floats at %r (docked it was at %r)" % (moved, before))
    quit_by_menu(app)


def restored():
    with open(option("--dock-file")) as saved:
        x, y, w, h, first_x, first_y, first_w, first_h = (int(v) for v in saved.read().split())
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    window = window_on_screen(app)
    dock = wait_for("the status dock", lambda: status_dock(app))
    box = wait_for("the status dock where it was left", lambda: (
        lambda b: b if abs(b.x - x) <= 12 and abs(b.y - y) <= 40 and abs(b.w - w) <= 12 else None)(
            extents(status_dock(app))))
    ok("the status dock is back at %r (left at %dx%d+%d+%d)" % (box, w, h, x, y))

    menu_item(app, "View", "Reset Layout")
    first = Box(first_x, first_y, first_w, first_h)
    back = wait_for("the status dock where it first was (%r)" % first, lambda: (
        lambda b: b if abs(b.x - first.x) <= 4 and abs(b.y - first.y) <= 4
        and abs(b.w - first.w) <= 12 and b.h >= first.h - 4 else None)(
            extents(status_dock(app))))
    if not back.inside(extents(main_window(app))):
        fail("after Reset Layout the status dock %r is outside the window" % back)
    ok("after Reset Layout the status dock is docked at %r again" % back)
    check_lamps(app)

    # Larger than the screen, and partly off it.
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Deckhand$"],
                         capture_output=True, text=True, check=True).stdout.split()[0]
    big_w, big_h = SCREEN[0] + 600, SCREEN[1] + 400
    subprocess.run(["xdotool", "windowsize", "--sync", wid, str(big_w), str(big_h)], check=True)
    subprocess.run(["xdotool", "windowmove", "--sync", wid, "300", "200"], check=True)
    big = wait_for("the window to grow", lambda: (lambda b: b if b.w >= big_w - 4 else None)(
        extents(main_window(app))))
    ok("the window made %r, larger than the screen" % big)
    quit_by_menu(app)


def inside():
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    time.sleep(0.5)
    window = window_on_screen(app)
    ok("a window kept larger than the screen opens inside it at %r" % window)
    quit_by_menu(app)


def pose():
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    open_line(app)
    click(wait_for("Play", lambda: button(app, "Play")))
    start_polling(app)
    table = wait_for("the exchange log's table", lambda: find(app, "Exchange log rows", ["table"]))
    wait_for("rows in the log", lambda: table.queryTable().nRows >= 24, timeout=40)
    ok("the deck plays and the log has %d rows" % table.queryTable().nRows)


def small():
    gone, local, deck = option("--gone"), option("--local"), option("--deck")
    app = wait_for("the Deckhand window in the accessibility tree", find_app)
    window = window_on_screen(app)
    ok("the window %r fits the %dx%d screen" % (window, SCREEN[0], SCREEN[1]))
    controls = []
    for name in MAIN_BOXES:
        panel = wait_for("the %s box" % name, lambda: find(app, name, ["panel"]))
        controls += [c for c in children(panel) if c.getRoleName() != "label"]
    if len(controls) < 13:
        fail("the main panel has only %d controls" % len(controls))
    for node in controls:
        box = extents(node)
        if not showing(node) or not box.inside(window) or box.w < 8 or box.h < 8:
            fail("the %s %r is not reachable at %r" % (node.getRoleName(), node.name, box))
    ok("all %d controls of the main panel are on the screen" % len(controls))

    # The first line named cannot be opened: the reason reaches the tree.
    click(wait_for("the Open button", lambda: button(app, "Open")))
    reason = wait_for("the reason the open failed", lambda: line_state(app) or None)
    if not reason.startswith("Cannot open " + gone + ": "):
        fail("after the failed open the status bar reads %r" % reason)
    ok("after a failed open the status bar reads %r" % reason)

    ports = [c for c in children(find(app, "Serial Port", ["panel"]))
             if c.getRoleName() == "combo box"][0]

    def choose_next_port():
        click(ports)
        time.sleep(0.3)
        keys("Down", "Return")

    local_lamp = wait_for("the LOCAL lamp", lambda: find(app, "LOCAL", ["label"]))
    if local_lamp.description != "clear":
        fail("before any status the LOCAL lamp reads %r" % local_lamp.description)
    choose_next_port()
    wait_for("the deck at LOCAL chosen", lambda: button(app, "Open"))
    open_line(app)
    wait_for("the state of the line to the deck at LOCAL",
             lambda: line_state(app) == local + " \u2014 38400 8O1")
    start_polling(app)
    wait_for("the LOCAL lamp to read set", lambda: local_lamp.description == "set")
    ok("with the deck at LOCAL the LOCAL lamp reads %r" % local_lamp.description)

    choose_next_port()
    wait_for("the LOCAL lamp to read clear once the line closed",
             lambda: local_lamp.description == "clear")
    open_line(app)
    start_polling(app)
    # The other deck plays (since the first run) or stands still.
    motion = [wait_for("the %s lamp" % name, lambda: find(app, name, ["label"]))
              for name in ("PLAY", "STOP")]
    lit = wait_for("a status reply from the other deck (PLAY or STOP set)",
                   lambda: [m.name for m in motion if m.description == "set"])
    if local_lamp.description != "clear":
        fail("with the deck at REMOTE the LOCAL lamp reads %r" % local_lamp.description)
    ok("with the other deck the LOCAL lamp reads %r while %s reads set"
       % (local_lamp.description, lit[0]))
    quit_by_menu(app)


if __name__ == "__main__":
    {"first-sight": first_sight, "restored": restored, "inside": inside, "pose": pose,
     "small": small}[STEP]()

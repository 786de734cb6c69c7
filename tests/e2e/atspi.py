# SPDX-License-Identifier: MIT
"""What every end-to-end script needs to reach the real Deckhand window from
outside: finding it and its controls on the accessibility bus, waiting for
them with a deadline, real X pointer events (xdotool), and one line of
output per check."""
import re
import subprocess
import sys
import time

import pyatspi

DEADLINE = 20.0  # seconds any one wait may take, so a broken build fails instead of hanging


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def ok(message):
    print("ok: " + message, flush=True)


def wait_for_quietly(probe, timeout):
    """What `probe` gave once it gave something, or None after `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:  # a node can vanish while it is read; try again
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


def wait_for(what, probe, timeout=DEADLINE):
    """What `probe` gave once it gave something; fails after `timeout` seconds."""
    value = wait_for_quietly(probe, timeout)
    if not value:
        fail("timed out waiting for " + what)
    return value


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and (app.name or "").lower() == "deckhand":
            return app
    return None


def find(node, name, roles=None):
    """The first node below `node` with this name (and one of these roles),
    not looking inside tables."""
    try:
        role = node.getRoleName()
        if node.name == name and (roles is None or role in roles):
            return node
        if role == "table":  # its cells are many, each a round trip on the bus
            return None
        for child in node:
            found = find(child, name, roles) if child is not None else None
            if found is not None:
                return found
    except Exception:  # a node can vanish while we walk
        return None
    return None


def children(node):
    return [c for c in node if c is not None]


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def centre(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + e.width // 2, e.y + e.height // 2


def click(node, button=1):
    """Real pointer events on the middle of the node."""
    x, y = centre(node)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)],
                   check=True)


def menu_item(app, *path):
    """Clicks through a menu path: the menu, any submenus, then the item."""
    click(wait_for("the %s menu" % path[0], lambda: find(app, path[0], ["menu item", "menu"])))
    for name in path[1:]:
        click(wait_for("the %s item" % name, lambda n=name: find(app, n, ["menu item", "menu"])))


def button(app, name):
    return find(app, name, ["push button", "toggle button", "check box"])


# The exchange log's columns, as its table names them.
LOG_COLUMNS = ["Time", "Origin", "Command", "Sent", "Reply", "Outcome", "Decoded", "Round trip"]
# How far back from the newest row a search looks: polling adds five rows a
# second, and every cell read is a round trip on the bus.
LOG_SEARCH_DEPTH = 40


def find_log_table(app):
    table = wait_for("the exchange log's table", lambda: find(app, "Exchange log rows", ["table"]))
    names = [table.queryTable().getColumnDescription(c) for c in range(len(LOG_COLUMNS))]
    if names != LOG_COLUMNS:
        fail("the exchange log's columns are %r" % names)
    return table


def log_row(table, origin, command):
    """The newest row of the log with this origin and command, read cell by
    cell through AT-SPI's Table interface, as {column: text}; None if none.
    The table follows the newest row, so the search starts at the bottom."""
    try:
        cells = table.queryTable()
        rows = cells.nRows
        origin_at, command_at = LOG_COLUMNS.index("Origin"), LOG_COLUMNS.index("Command")

        def text(row, column):
            cell = cells.getAccessibleAt(row, column)
            return cell.name if cell is not None else None

        for row in range(rows - 1, max(-1, rows - 1 - LOG_SEARCH_DEPTH), -1):
            if text(row, origin_at) == origin and text(row, command_at) == command:
                return {name: text(row, column) for column, name in enumerate(LOG_COLUMNS)}
    except Exception:  # a row can go while we read it; the next try reads again
        return None
    return None


def expect_log_row(table, origin, command, **expected):
    """Waits for the newest `origin` row for `command` and checks its cells:
    each keyword names a column (Sent, Reply, Outcome, Decoded) and gives its
    text, or a compiled pattern the whole text must match."""
    row = wait_for("a %s row for %s in the exchange log" % (origin, command),
                   lambda: log_row(table, origin, command))
    for column, want in expected.items():
        got = row[column] or ""
        ok = want.fullmatch(got) if isinstance(want, re.Pattern) else got == want
        if not ok:
            fail("the log's %s row for %s has %s %r, not %r (the row: %r)"
                 % (origin, command, column, got, getattr(want, "pattern", want), row))
    if not re.fullmatch(r"\d\d:\d\d:\d\d\.\d\d\d", row["Time"] or ""):
        fail("the log's %s row for %s has time %r" % (origin, command, row["Time"]))
    if not re.fullmatch(r"\d+\.\d\d ms( \(late\))?", row["Round trip"] or ""):
        fail("the log's %s row for %s has round trip %r" % (origin, command, row["Round trip"]))
    return row

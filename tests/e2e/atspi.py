# SPDX-License-Identifier: MIT
"""What every end-to-end script needs to reach the real Deckhand window from
outside: finding it and its controls on the accessibility bus, waiting for
them with a deadline, real X pointer events (xdotool), and one line of
output per check."""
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

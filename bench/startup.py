#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up to the window mapped, and peak memory, beside a floor.

Starts each program in turn on the X display in $DISPLAY (interleaved, so the
machine's other load falls on both alike), takes the time from the start of
the process to the first window mapped on the root window, then, a second
later, the peak resident memory (VmHWM), and ends it. Prints the medians with
their ratio. Never fails on a figure.

Usage: startup.py RUNS PROGRAM [ARG...] -- FLOOR [ARG...]

Prints the medians and their ratio, then the middle half of each program's
runs, so that a ratio can be read against the noise beneath it.
"""
import os
import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display

DEADLINE = 20.0  # seconds a window may take to appear before the run gives up


def peak_memory_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def measure(argv):
    """Milliseconds to the first window mapped and peak MiB, or None."""
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = None
    try:
        while mapped is None and time.monotonic() - start < DEADLINE:
            while screen.pending_events():
                event = screen.next_event()
                if event.type == X.MapNotify:
                    mapped = time.monotonic()
                    break
            if mapped is None:
                select.select([screen.fileno()], [], [], 0.05)
        if mapped is None or process.poll() is not None:
            return None
        time.sleep(1.0)
        memory = peak_memory_mib(process.pid)
        return (mapped - start) * 1000.0, memory
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        screen.close()


def main():
    runs = int(sys.argv[1])
    rest = sys.argv[2:]
    split = rest.index("--")
    program, floor = rest[:split], rest[split + 1:]
    figures = {"deckhand": [], "floor": []}
    for run in range(runs):
        order = [("deckhand", program), ("floor", floor)]
        if run % 2:
            order.reverse()
        for name, argv in order:
            result = measure(argv)
            if result is None:
                print(f"startup: {name} showed no window within {DEADLINE:.0f} s", file=sys.stderr)
                continue
            figures[name].append(result)
    if not figures["deckhand"] or not figures["floor"]:
        print("startup: no figures", file=sys.stderr)
        return 1
    print(f"# start-up and peak memory: {runs} runs each, interleaved, on the X display")
    for label, index, unit, target in (
        ("start-up to window mapped", 0, "ms", "ratio <= 1.1"),
        ("peak memory", 1, "MiB", "ratio <= 1.1"),
    ):
        mine = statistics.median(r[index] for r in figures["deckhand"])
        base = statistics.median(r[index] for r in figures["floor"])
        print(f"{label + ', median':<34} {mine:12.2f} {base:12.2f} {unit:<8} {mine / base:7.3f}  {target}")
    # How far the runs spread: on a shared machine a start-up moves by tens of
    # milliseconds from run to run, which a median of a few runs cannot hide.
    for label, index, unit in (("start-up", 0, "ms"), ("peak memory", 1, "MiB")):
        spreads = []
        for name in ("deckhand", "floor"):
            low, high = quartiles([r[index] for r in figures[name]])
            spreads.append(f"{name} {low:.1f} to {high:.1f} {unit}")
        print(f"#   {label}, middle half of the runs: " + ", ".join(spreads))
    return 0


def quartiles(values):
    """The 25th and 75th percentiles (the median's own value for one run)."""
    if len(values) < 2:
        return values[0], values[0]
    cuts = statistics.quantiles(values, n=4)
    return cuts[0], cuts[2]


if __name__ == "__main__":
    sys.exit(main())

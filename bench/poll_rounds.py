#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Poll cadence and CPU per step of Deckhand's window beside its floors, each
a program of its own.

Each round starts, one after the other and in a rotating order, each
contender with an emulated deck of its own on a pseudo-terminal: Deckhand's
window (`deckhand LINE`, polling at 0.01 s with the log and status docks
shown as they first open), the polling window floor and the wire floor.
After a second of polling, it takes for SECONDS the process's CPU time from
the kernel (the sum of /proc/PID/task/*/schedstat, the time its threads ran)
and the steps from the deck's trace (one line per command received, stamped
with the monotonic clock), then ends both. Then each contender once against
a deck that never answers: the CPU share of a core. Prints medians beside
the floors, with the load average. Never fails on a figure.

Usage: poll_rounds.py ROUNDS SECONDS BIN_DIR [OTHER_DECKHAND]
OTHER_DECKHAND, a `deckhand` program of another build (say the tree before a
change), joins the rounds as a fourth contender and is printed beside this one.
Needs an X display in $DISPLAY and xdotool (Deckhand is made to poll by
keys, as an operator would: see start_deckhand_polling).
"""
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE = 1.0  # seconds of polling before the measured span
DEADLINE = 20.0  # seconds a contender may take to start polling


def cpu_seconds(pid):
    """The time every thread of `pid` has run, from the scheduler's record."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path, encoding="ascii") as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def load_average():
    with open("/proc/loadavg", encoding="ascii") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def steps_between(trace, start, end):
    """Commands the deck received between two monotonic times, in seconds."""
    count = 0
    try:
        with open(trace, encoding="ascii") as lines:
            for line in lines:
                stamp = line.split(" ", 1)[0]
                if stamp.isdigit() and start <= int(stamp) / 1e6 <= end:
                    count += 1
    except OSError:
        pass
    return count


def trace_lines(trace):
    try:
        with open(trace, encoding="ascii") as lines:
            return sum(1 for _ in lines)
    except OSError:
        return 0


def played(trace):
    """Whether the deck received Play (20 01), so that its time code runs."""
    try:
        with open(trace, encoding="ascii") as lines:
            return any(line.split(" ", 1)[1].startswith("20 01") for line in lines if " " in line)
    except OSError:
        return False


def start_deckhand_polling(process):
    """Polling at 0.01 s the way an operator gets it: the port opened, Auto
    Status ticked (which polls at 0.2 s), the port closed and opened again."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                            str(process.pid)], capture_output=True, text=True,
                           timeout=DEADLINE, check=False)
    windows = found.stdout.split()
    if not windows:
        return False
    # Keys in commands of their own: chained after the window, xdotool would
    # send them as synthetic events to it, which the window ignores.
    subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], check=True, timeout=DEADLINE)
    time.sleep(0.5)  # the window takes the focus in its own time
    for key in ("ctrl+o", "alt+a", "shift+Tab", "shift+Tab", "shift+Tab", "space", "ctrl+o",
                "ctrl+o"):
        subprocess.run(["xdotool", "key", key], check=True, timeout=DEADLINE)
        # The check box's click lands after its short animation.
        time.sleep(0.4)
    return True


def measure(name, argv, emulator, seconds, silent, work):
    """(steps per second, CPU ms per step, CPU share of a core) or None."""
    trace = os.path.join(work, f"{name}.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    deck_args = [emulator, "--trace", trace] + (["--silent"] if silent else [])
    deck = subprocess.Popen(deck_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    process = None
    try:
        line = deck.stdout.readline().strip()
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, f"config-{name}"))
        process = subprocess.Popen(argv + [line], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        if os.path.basename(argv[0]) == "deckhand" and not start_deckhand_polling(process):
            return None
        began = time.monotonic()
        while trace_lines(trace) < 10:
            if time.monotonic() - began > DEADLINE or process.poll() is not None:
                return None
            time.sleep(0.05)
        time.sleep(SETTLE)
        if not played(trace):
            print(f"poll_rounds: {name} did not send Play; its time code stands still",
                  file=sys.stderr)
        cpu_before = cpu_seconds(process.pid)
        start = time.monotonic()
        time.sleep(seconds)
        cpu_after = cpu_seconds(process.pid)
        end = time.monotonic()
        if process.poll() is not None:
            return None
        steps = steps_between(trace, start, end)
        cpu = cpu_after - cpu_before
        wall = end - start
        return (steps / wall, cpu * 1000.0 / steps if steps else 0.0, cpu / wall)
    finally:
        for child in (process, deck):
            if child is None:
                continue
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def row(what, mine, base, unit, target):
    ratio = mine / base if base else 0.0
    print(f"{what:<40} {mine:12.3f} {base:12.3f} {unit:<8} {ratio:7.3f}  {target}")


def main():
    rounds = int(sys.argv[1])
    seconds = float(sys.argv[2])
    bin_dir = sys.argv[3]
    emulator = os.path.join(bin_dir, "deckhand-emulator")
    contenders = [
        ("deckhand", [os.path.join(bin_dir, "deckhand")]),
        ("polling window", [os.path.join(bin_dir, "deckhand_polling_window_floor")]),
        ("wire", [os.path.join(bin_dir, "deckhand_wire_floor")]),
    ]
    if len(sys.argv) > 4:
        contenders.append(("other deckhand", [sys.argv[4]]))
    figures = {name: [] for name, _ in contenders}
    loads = [load_average()]
    with tempfile.TemporaryDirectory() as work:
        for run in range(rounds):
            shift = run % len(contenders)
            for name, argv in contenders[shift:] + contenders[:shift]:
                result = measure(name.replace(" ", "-"), argv, emulator, seconds, False, work)
                if result is None:
                    print(f"poll_rounds: {name} did not poll", file=sys.stderr)
                    continue
                figures[name].append(result)
            loads.append(load_average())
        silent = {}
        for name, argv in contenders:
            result = measure(name.replace(" ", "-") + "-silent", argv, emulator,
                             max(seconds, 3.0), True, work)
            if result is not None:
                silent[name] = result[2]
        loads.append(load_average())
    if any(not values for values in figures.values()):
        print("poll_rounds: no figures", file=sys.stderr)
        return 1

    def median(name, index):
        return statistics.median(r[index] for r in figures[name])

    print(f"# poll at 0.01 s: {rounds} rounds of {seconds:.1f} s, each contender a process of "
          f"its own, interleaved; load average at the rounds' ends: {'; '.join(loads[:-1])}")
    for name in figures:
        print(f"#   {name}: " + ", ".join(f"{r[0]:.1f} steps/s {r[1]:.3f} ms" for r in figures[name]))
    print(f"{'figure':<40} {'deckhand':>12} {'floor':>12} {'unit':<8} {'ratio':>7}  target")
    row("cadence, steps/s (wire floor)", median("deckhand", 0), median("wire", 0), "steps/s",
        "ratio >= 0.98")
    row("cadence, steps/s (polling window)", median("deckhand", 0), median("polling window", 0),
        "steps/s", "")
    row("CPU per step (polling window floor)", median("deckhand", 1), median("polling window", 1),
        "ms", "ratio <= 1.5, docks shown")
    row("CPU per step (wire floor)", median("deckhand", 1), median("wire", 1), "ms", "")
    if "other deckhand" in figures:
        row("CPU per step (the other deckhand)", median("deckhand", 1),
            median("other deckhand", 1), "ms", "")
        row("CPU per step, the other (window floor)", median("other deckhand", 1),
            median("polling window", 1), "ms", "")
    if "deckhand" in silent and "wire" in silent:
        print(f"# silent deck: {max(seconds, 3.0):.1f} s each, load average {loads[-1]}")
        row("silent deck, CPU of a core (wire)", silent["deckhand"] * 100, silent["wire"] * 100,
            "%", "under 1%")
        if "polling window" in silent:
            row("silent deck, CPU of a core (window)", silent["deckhand"] * 100,
                silent["polling window"] * 100, "%", "")
    return 0


if __name__ == "__main__":
    sys.exit(main())

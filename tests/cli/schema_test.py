#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Every JSON record the programs write, from real runs, against the JSON Schema
# its `schema` field names: deckhand-cli's send, status, poll, watch and
# qualify on an emulated deck, and monitor on the deck's tap links meanwhile.
# Each program runs in its own process; the schemas are read as installed
# (python3-jsonschema, Debian's).
# Usage: schema_test.py BIN_DIR SCHEMA_DIR
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

# The `schema` field's value and the file that holds its schema; a new kind of
# record (the doctor's findings) gets its row here and its run in main().
FILES = {
    "deckhand/exchange-record/1": "exchange-record-1.schema.json",
    "deckhand/monitor-event/1": "monitor-event-1.schema.json",
    "deckhand/qualify-report/1": "qualify-report-1.schema.json",
    "deckhand/status-report/1": "status-report-1.schema.json",
}


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def load_validators(schema_dir):
    schemas = {}
    for name in sorted(os.listdir(schema_dir)):
        if name.endswith(".schema.json"):
            with open(os.path.join(schema_dir, name), encoding="utf-8") as f:
                schemas[name] = json.load(f)
    for name in FILES.values():
        if name not in schemas:
            fail(f"{schema_dir} has no {name}")
    store = {schema["$id"]: schema for schema in schemas.values()}
    validators = {}
    for key, name in FILES.items():
        schema = schemas[name]
        jsonschema.Draft202012Validator.check_schema(schema)
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        validators[key] = jsonschema.Draft202012Validator(
            schema, resolver=resolver, format_checker=jsonschema.FormatChecker())
    return validators


def wait_for(path, bound=10.0):
    end = time.monotonic() + bound
    while not os.path.exists(path):
        if time.monotonic() > end:
            fail(f"{path} did not appear")
        time.sleep(0.02)


def main():
    bin_dir, schema_dir = sys.argv[1], sys.argv[2]
    validators = load_validators(schema_dir)
    cli = os.path.join(bin_dir, "deckhand-cli")
    emulator = os.path.join(bin_dir, "deckhand-emulator")
    work = tempfile.mkdtemp(prefix="deckhand-schema-")
    deck_link = os.path.join(work, "deck")
    commands, replies = os.path.join(work, "commands"), os.path.join(work, "replies")
    deck = subprocess.Popen([emulator, "--link", deck_link, "--tap-links", f"{commands},{replies}",
                             "--seed", "7"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    monitor = None
    records = []  # (what wrote it, the record)
    try:
        for path in (deck_link, commands, replies):
            wait_for(path)
        monitor_out = os.path.join(work, "monitor.jsonl")
        monitor = subprocess.Popen([cli, "monitor", commands, replies, "--jsonl", monitor_out],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while not (os.path.exists(monitor_out) and os.path.getsize(monitor_out) > 0):
            if time.monotonic() > end or monitor.poll() is not None:
                fail("the monitor wrote no start record")
            time.sleep(0.02)

        def run(args, timeout=120):
            done = subprocess.run([cli] + args, capture_output=True, text=True, timeout=timeout)
            if done.returncode not in (0, 1):
                fail(f"deckhand-cli {' '.join(args)} ended {done.returncode}: {done.stderr}")
            return done.stdout

        records.append(("send --json", json.loads(run(["send", deck_link, "play", "--json"]))))
        records.append(("send --json", json.loads(run(["send", deck_link, "stop", "--json"]))))
        status = json.loads(run(["status", deck_link, "--json"]))
        records.append(("status --json", status))
        for record in status["exchanges"]:
            records.append(("status --json", record))
        for line in run(["poll", deck_link, "--count", "7", "--period", "0.02"]).splitlines():
            records.append(("poll", json.loads(line)))
        watch = subprocess.Popen([cli, "watch", deck_link, "--json"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        time.sleep(0.5)
        watch.send_signal(signal.SIGINT)
        watched, _ = watch.communicate(timeout=10)
        for line in watched.splitlines():
            records.append(("watch --json", json.loads(line)))
        report = os.path.join(work, "report.json")
        run(["qualify", deck_link, "--report", os.path.join(work, "report.html"), "--json", report,
             "--tries", "2", "--allow-transport", "--play-seconds", "1"])
        with open(report, encoding="utf-8") as f:
            records.append(("qualify --json", json.load(f)))

        time.sleep(0.3)
        monitor.send_signal(signal.SIGINT)
        monitor.wait(timeout=10)
        with open(monitor_out, encoding="utf-8") as f:
            for line in f:
                records.append(("monitor", json.loads(line)))
    finally:
        for process in (monitor, deck):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)
        subprocess.run(["rm", "-rf", work], check=False)

    problems = []
    seen = {}
    for writer, record in records:
        key = record.get("schema")
        if key not in validators:
            problems.append(f"{writer}: a record with no known schema ({key!r}): {record}")
            continue
        seen[(writer, key)] = seen.get((writer, key), 0) + 1
        for error in validators[key].iter_errors(record):
            where = "/".join(str(p) for p in error.absolute_path)
            problems.append(f"{writer}: {key} at /{where}: {error.message}")
    kinds = {r.get("kind") for w, r in records if w == "monitor"}
    for wanted in ("start", "exchange"):
        if wanted not in kinds:
            problems.append(f"the monitor wrote no {wanted} record (kinds: {sorted(kinds, key=str)})")
    for writer in ("send --json", "status --json", "poll", "watch --json", "qualify --json"):
        if not any(w == writer for w, _ in seen):
            problems.append(f"{writer} wrote nothing to check")
    for problem in problems[:40]:
        print("FAIL: " + problem)
    if problems:
        return 1
    for (writer, key), n in sorted(seen.items()):
        print(f"ok: {n} {writer} records valid against {key}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

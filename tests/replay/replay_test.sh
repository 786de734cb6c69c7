#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A recorded link played back, each program in its own process: the emulated
# deck recorded through its tap links by deckhand-cli monitor while a script
# runs; deckhand-emulator --replay answering the same script with the
# recorded replies; deckhand-cli replay of the recording against decks that
# answer as recorded and decks that do not; the recording as a script; and
# captures that are cut short, damaged or not captures at all.
# Usage: replay_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
src=$2
cli=$bin/deckhand-cli
emulator=$bin/deckhand-emulator
work=$(mktemp -d /tmp/deckhand-replay-test-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Starts the emulator with ARGS and waits for the links it makes (the
# first argument after --link, and the tap links when given).
deck() {
  local log=$1
  shift
  "$emulator" "$@" >"$log.out" 2>"$log.err" &
  pids+=($!)
  local link=
  local prev=
  for arg in "$@"; do
    [ "$prev" = --link ] && link=$arg
    prev=$arg
  done
  for _ in $(seq 200); do
    [ -e "$link" ] && break
    sleep 0.025
  done
  [ -e "$link" ] || { echo "the emulator made no link $link" >&2; cat "$log.err" >&2; exit 1; }
}

# The pairs (sent, reply) of a monitor's exchange records, one a line.
pairs() {
  python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r.get("kind") in ("exchange", "command"):
        print(r["sent"], "->", r.get("reply", ""))
' "$1"
}

# Records SCRIPT run against the deck whose tap links are CMD and REPLY.
record() {
  local script=$1 port=$2 cmd=$3 reply=$4 out=$5
  "$cli" monitor "$cmd" "$reply" --jsonl "$out.jsonl" --pcap "$out.pcap" >"$out.monitor" 2>&1 &
  local monitor=$!
  sleep 0.5
  "$cli" run "$port" "$script" >"$out.run" 2>&1 || fail "the script failed while recording ($out.run)"
  sleep 0.3
  kill -INT "$monitor"
  wait "$monitor" || true
}

# The script: the example acceptance run and one command a classic deck
# refuses, so that a deck that knows fewer commands shows.
script=$work/script.yaml
cp "$src/examples/acceptance.yaml" "$script"
cat >>"$script" <<'YAML'
  - name: standby
    send: standby-on
    expect: ack
YAML

deck "$work/reference" --link "$work/deck" --tap-links "$work/cmd,$work/reply"
record "$script" "$work/deck" "$work/cmd" "$work/reply" "$work/rec"
recorded=$(pairs "$work/rec.jsonl" | wc -l)
[ "$recorded" -ge 12 ] || fail "the recording holds $recorded exchanges, expected at least 12"

# Be the recorded deck: the same script gets the recorded replies, byte for
# byte (time codes included), and the emulator says the controller followed.
deck "$work/replayed" --link "$work/rdeck" --tap-links "$work/rcmd,$work/rreply" \
  --replay "$work/rec.jsonl"
replayer=${pids[-1]}
record "$script" "$work/rdeck" "$work/rcmd" "$work/rreply" "$work/again"
if ! diff <(pairs "$work/rec.jsonl") <(pairs "$work/again.jsonl") >"$work/pairs.diff"; then
  fail "the replayed deck's exchanges differ from the recorded ones:"
  cat "$work/pairs.diff" >&2
fi
kill -TERM "$replayer"
wait "$replayer" || fail "the replaying emulator did not end cleanly"
grep -q "sent the recorded $recorded commands in the recorded order" "$work/replayed.err" ||
  fail "the replaying emulator did not report a followed recording: $(cat "$work/replayed.err")"

# A changed script: the report names where it left the recording, on SIGUSR1.
deck "$work/changed" --link "$work/cdeck" --replay "$work/rec.jsonl"
changer=${pids[-1]}
"$cli" send "$work/cdeck" device-type >/dev/null
"$cli" send "$work/cdeck" eject >/dev/null || true
kill -USR1 "$changer"
sleep 0.3
grep -q "left the recording at its command 2: it sent 20 0f 2f where the recording has 20 00 20" \
  "$work/changed.err" || fail "SIGUSR1 did not say where the controller left: $(cat "$work/changed.err")"
grep -q "20 0f 2f was never recorded" "$work/changed.err" ||
  fail "an unrecorded command was not said on stderr"
kill -TERM "$changer"

# Drive decks with the recording: the reference deck answers as recorded;
# a late deck, a classic deck and a server with a short status do not.
# A loaded machine (the tests run two a core) can hold a reply back for
# milliseconds: only the late deck's run compares reply times at the default
# 5 ms, where its replies 10 to 14 ms late must show.
expect_replay() {
  local want=$1 profile=$2 capture=$3 words=$4 tolerance=${5:-50}
  deck "$work/p-$profile" --link "$work/p-$profile-deck" --profile "$profile" --seed 7
  local rc=0
  "$cli" replay "$work/p-$profile-deck" "$capture" --jsonl "$work/p-$profile.jsonl" \
    --tolerance-ms "$tolerance" \
    >"$work/p-$profile.txt" 2>&1 || rc=$?
  [ "$rc" = "$want" ] || fail "replay against $profile exited $rc, expected $want: $(cat "$work/p-$profile.txt")"
  if [ -n "$words" ] && ! grep -q -- "$words" "$work/p-$profile.txt"; then
    fail "replay against $profile does not say '$words': $(cat "$work/p-$profile.txt")"
  fi
  python3 - "$work/p-$profile.jsonl" "$want" <<'PY' || fail "replay against $profile: bad JSON Lines"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
summary = records[-1]
assert summary["kind"] == "summary", summary
assert summary["differing"] == len(records) - 1, summary
assert (summary["differing"] == 0) == (sys.argv[2] == "0"), summary
for r in records[:-1]:
    assert r["kind"] == "difference" and r["differs"], r
PY
}
expect_replay 0 reference "$work/rec.jsonl" "0 differ from the recording"
expect_replay 1 late "$work/rec.jsonl" ": late: " 5
expect_replay 1 subset-recorder "$work/rec.jsonl" "(Standby On): reply 11 12 01 24 where the recording has 10 01 11"
expect_replay 1 short-status "$work/rec.jsonl" "(Status Sense (bytes 0-8)): reply 79 20 00 20 01"
# The pcap of the same recording plays the same.
deck "$work/pcap" --link "$work/pcap-deck"
"$cli" replay "$work/pcap-deck" "$work/rec.pcap" --tolerance-ms 50 >"$work/pcap.txt" 2>&1 ||
  fail "replay of the pcap against the reference deck: $(cat "$work/pcap.txt")"
grep -q "$recorded of $recorded recorded exchanges sent, 0 differ" "$work/pcap.txt" ||
  fail "the pcap did not replay whole: $(cat "$work/pcap.txt")"

# The recording as an acceptance script, which passes against the reference
# deck and fails against the short status.
"$cli" replay "$work/rec.jsonl" --to-script "$work/replay.yaml" >/dev/null ||
  fail "--to-script failed"
"$cli" --emulate run "$work/replay.yaml" >"$work/script-run.txt" 2>&1 ||
  fail "the written script fails against the reference deck: $(tail -5 "$work/script-run.txt")"
"$cli" run "$work/p-short-status-deck" "$work/replay.yaml" >/dev/null 2>&1 &&
  fail "the written script passes against the short status server"

# Captures that are cut short, damaged, huge or not captures at all.
size=$(stat -c %s "$work/rec.pcap")
head -c $((size - 3)) "$work/rec.pcap" >"$work/cut.pcap"
deck "$work/cut" --link "$work/cut-deck"
"$cli" replay "$work/cut-deck" "$work/cut.pcap" --tolerance-ms 50 >"$work/cut.txt" 2>&1 ||
  fail "the whole packets of a cut pcap did not play as recorded: $(cat "$work/cut.txt")"
grep -q "cut short inside packet" "$work/cut.txt" || fail "a cut pcap was not said: $(cat "$work/cut.txt")"
grep -q "$((recorded - 1)) of $((recorded - 1)) recorded exchanges sent" "$work/cut.txt" ||
  fail "a cut pcap did not play up to its cut: $(cat "$work/cut.txt")"
{ echo "not json"; cat "$work/rec.jsonl"; echo '{"kind":"exchange","sent":"zz"}'; } >"$work/bad.jsonl"
deck "$work/bad" --link "$work/bad-deck"
"$cli" replay "$work/bad-deck" "$work/bad.jsonl" --tolerance-ms 50 >"$work/bad.txt" 2>&1 ||
  fail "a capture with bad lines did not play: $(cat "$work/bad.txt")"
grep -q "1 line that is not JSON passed over, the first at line 1" "$work/bad.txt" ||
  fail "bad lines were not said: $(cat "$work/bad.txt")"
grep -q "1 record without a whole message passed over, the first at line $((recorded + 3))" \
  "$work/bad.txt" || fail "a damaged record was not said: $(cat "$work/bad.txt")"
truncate -s 1G "$work/huge.jsonl"
for capture in /dev/zero "$work/huge.jsonl" "$work/missing.jsonl" "$work/script.yaml"; do
  rc=0
  timeout 20 "$cli" replay "$work/pcap-deck" "$capture" >"$work/refused.txt" 2>&1 || rc=$?
  [ "$rc" = 64 ] || fail "replay of $capture exited $rc, expected 64: $(cat "$work/refused.txt")"
  rc=0
  timeout 20 "$emulator" --replay "$capture" >"$work/refused.txt" 2>&1 || rc=$?
  [ "$rc" = 64 ] || fail "the emulator's --replay of $capture exited $rc, expected 64"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "replay: all checks passed"

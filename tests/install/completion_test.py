#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The bash completion as a user meets it: the build installed into a prefix,
# an interactive bash on a pseudo-terminal with bash-completion loaded, the
# prefix's bin first in PATH and its share first in XDG_DATA_DIRS
# (bash-completion then loads PREFIX/share/bash-completion/completions/NAME on
# demand, as it does /usr/share's), keys typed, what bash shows read back.
# Usage: completion_test.py BUILD_DIR, or completion_test.py --prefix PREFIX for
# a tree already installed there (the package test's dpkg root's usr).
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Shell:
    def __init__(self, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve("/bin/bash", ["bash", "--noprofile", "--norc", "-i"], env)
        self.send(f"source {BASH_COMPLETION}\n")
        self.send("PS1='$ '\n")
        self.read_quiet()

    def send(self, keys):
        os.write(self.fd, keys.encode())

    # Everything bash writes until it has been quiet for a moment (bounded).
    def read_quiet(self, quiet=0.4, bound=15.0):
        out = b""
        end = time.monotonic() + bound
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        return out.decode(errors="replace")

    # The words on the line once `typed` and a Tab have been taken: the line
    # is turned into a printf of its words and run.
    def completed_line(self, typed):
        self.send(typed + "\t")
        self.read_quiet()
        self.send("\x01printf '<%s>' \x05; echo\n")
        return self.read_quiet()

    # What two Tabs list after `typed`; the line is cleared afterwards.
    def listed(self, typed):
        self.send(typed + "\t\t")
        shown = self.read_quiet()
        self.send("\x05\x15\n")
        self.read_quiet()
        return shown

    def close(self):
        self.send("exit\n")
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass


def main():
    if not os.path.exists(BASH_COMPLETION):
        fail("bash-completion is missing (scripts/deps installs it)")
    work = tempfile.mkdtemp(prefix="deckhand-completion-")
    try:
        if sys.argv[1] == "--prefix":
            prefix = os.path.abspath(sys.argv[2])
        else:
            prefix = os.path.join(work, "prefix")
            subprocess.run(["cmake", "--install", sys.argv[1], "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
        for program in ("deckhand-cli", "deckhand-emulator"):
            path = os.path.join(prefix, "share/bash-completion/completions", program)
            if not os.path.isfile(path):
                fail(f"no completion installed for {program} at {path}")
        empty = os.path.join(work, "here")
        os.mkdir(empty)
        env = {"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "HOME": work,
               "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share", "TERM": "dumb", "INPUTRC": "/dev/null", "LC_ALL": "C.UTF-8"}
        shell = Shell(env, empty)
        problems = []
        # (typed, the words on the line after one Tab)
        completions = [
            ("deckhand-cli mo", "<deckhand-cli><monitor>"),
            ("deckhand-cli --emu", "<deckhand-cli><--emulate>"),
            ("deckhand-cli qualify --allow-t", "<deckhand-cli><qualify><--allow-transport>"),
            ("deckhand-cli monitor --pc", "<deckhand-cli><monitor><--pcap>"),
            ("deckhand-emulator --prof", "<deckhand-emulator><--profile>"),
            ("deckhand-emulator --profile slow-s", "<deckhand-emulator><--profile><slow-server>"),
        ]
        for typed, words in completions:
            shown = shell.completed_line(typed)
            if words not in shown:
                problems.append(f"{typed!r}<Tab> did not give {words}: {shown!r}")
        # (typed, what two Tabs must list, what they must not)
        listings = [
            ("deckhand-cli monitor --", ["--pcap", "--jsonl", "--csv", "--duration"], ["--report"]),
            ("deckhand-cli ", ["monitor", "qualify", "send", "list"], ["--pcap"]),
            ("deckhand-emulator --s", ["--silent", "--seed", "--show-profile", "--slow-bytes-us"],
             ["--help"]),
        ]
        for typed, wanted, unwanted in listings:
            shown = shell.listed(typed)
            for word in wanted:
                if word not in shown:
                    problems.append(f"{typed!r}<Tab><Tab> does not list {word}: {shown!r}")
            for word in unwanted:
                if word in shown:
                    problems.append(f"{typed!r}<Tab><Tab> lists {word}: {shown!r}")
        shell.close()
        for problem in problems:
            print("FAIL: " + problem)
        if problems:
            return 1
        print(f"ok: {len(completions)} completions and {len(listings)} listings in bash")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

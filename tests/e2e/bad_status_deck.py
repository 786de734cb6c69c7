#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A deck on a pseudo-terminal that tells one lie: every status reply has
PLAY set (status byte 1, bit 0) and a checksum one off. The rest is right:
the device type reply names a BVW-40, time senses get 01:00:00:00 on LTC,
anything else an acknowledge. Makes the link given as its argument to the
pseudo-terminal and serves until it is killed."""
import os
import sys
import tty


def with_checksum(body):
    return bytes(body) + bytes([sum(body) & 0xFF])


def answer(message):
    if message[:2] == b"\x00\x11":
        return with_checksum([0x12, 0x11, 0x20, 0x01])
    if len(message) >= 3 and message[:2] == b"\x61\x20":
        start, count = message[2] >> 4, message[2] & 0x0F
        data = [0x01 if start + i == 1 else 0x00 for i in range(count)]
        good = with_checksum([0x70 | count, 0x20] + data)
        return good[:-1] + bytes([(good[-1] + 1) & 0xFF])
    if message[:2] == b"\x61\x0c":
        return with_checksum([0x74, 0x04, 0x00, 0x00, 0x00, 0x01])
    return with_checksum([0x10, 0x01])


def main():
    link = sys.argv[1]
    master, slave = os.openpty()
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
    print(os.ttyname(slave), flush=True)
    pending = b""
    while True:
        try:
            pending += os.read(master, 256)
        except OSError:
            continue  # the controller closed its end; wait for it to open again
        while pending and len(pending) >= (pending[0] & 0x0F) + 3:
            length = (pending[0] & 0x0F) + 3
            message, pending = pending[:length], pending[length:]
            os.write(master, answer(message))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A hostile RFC 2217 server on 127.0.0.1, for one client at a time.

Usage: hostile_rfc2217.py silent|flood PORT_FILE

Listens on a free port and writes its number to PORT_FILE. `silent` reads
everything and never answers; `flood` sends Telnet option requests without
end (WILL, DO, WONT, DONT of every option but COM-PORT, and subnegotiations
of them) while reading and dropping what comes back. Neither ever agrees to
the COM-PORT option. Runs until it is killed.
"""
import os
import select
import socket
import sys

IAC, SB, SE = 255, 250, 240
WILL, WONT, DO, DONT = 251, 252, 253, 254
COM_PORT = 44


def burst():
    data = bytearray()
    for option in range(256):
        if option == COM_PORT:
            continue
        for verb in (WILL, DO, WONT, DONT):
            data += bytes([IAC, verb, option])
        data += bytes([IAC, SB, option, 1, 2, 3, IAC, SE])
    return bytes(data)


def serve(client, mode):
    client.setblocking(False)
    flood = burst()
    while True:
        writing = [client] if mode == "flood" else []
        readable, writable, _ = select.select([client], writing, [], 1.0)
        if readable:
            try:
                if not client.recv(65536):
                    return
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                return
        if writable:
            try:
                client.send(flood)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                return


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    if mode not in ("silent", "flood"):
        sys.exit("usage: hostile_rfc2217.py silent|flood PORT_FILE")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(port_file + ".part", "w") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".part", port_file)
    while True:
        client, _ = listener.accept()
        with client:
            serve(client, mode)


if __name__ == "__main__":
    main()

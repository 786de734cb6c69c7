// SPDX-License-Identifier: MIT
// The wire floor: a bare event loop doing the poll sequence's exchanges on a
// line, one every 0.01 s, and nothing else. bench/run judges the window's
// poll cadence against it. Usage: deckhand_wire_floor LINE
#include "bench/floor_poller.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: deckhand_wire_floor LINE\n", stderr);
        return 2;
    }
    QCoreApplication app(argc, argv);
    deckhand::bench::FloorPoller poller(argv[1], [](deckhand::Bytes) {});
    if (!poller.ok()) {
        std::fprintf(stderr, "deckhand_wire_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    poller.start();
    return QCoreApplication::exec();
}

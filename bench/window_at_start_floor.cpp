// SPDX-License-Identifier: MIT
// The same-docks floor for start-up and peak memory: Deckhand's window with
// its menus, docks and widgets built the same way, shown empty, with no port
// to list and no line. bench/run judges Deckhand's start-up to the window
// mapped and its peak memory against it.
#include "app/serial_controller.h"
#include "app/services.h"
#include "bench/measure.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/fake_syscalls.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window is built around a controller; this one has no port to list
    // (no scan) and never opens a line, so what is left is the window's own.
    deckhand::SteadyClock clock;
    deckhand::QtPollTimer timer;
    deckhand::bench::CountingDiagnostics diagnostics;
    deckhand::Syscalls syscalls;
    deckhand::test::FixedPortFinder finder;
    deckhand::QtReactor reactor;
    deckhand::SerialController controller(
        deckhand::ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor});
    deckhand::DeckhandWindow window(controller);
    window.show();
    return QApplication::exec();
}

// SPDX-License-Identifier: MIT
// The window's controller on real parts (clock, Qt timer and reactor, the
// system's syscalls) over one emulated deck's line, for the window benches.
#pragma once

#include "app/serial_controller.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/fakes.h"

#include <string>

namespace deckhand::bench {

// Diagnostics are counted, not kept: a long run must not grow them.
struct ControllerOnLine {
    explicit ControllerOnLine(const std::string& path) : finder({path}) {
        diagnostics.keep = false;
    }

    SteadyClock clock;
    QtPollTimer timer;
    test::FakeDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder;
    QtReactor reactor;
    SerialController controller{
        ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor}};
};

} // namespace deckhand::bench

// SPDX-License-Identifier: MIT
// Deckhand: the window, the controller and the real services behind it.
#include "app/serial_controller.h"
#include "app/services.h"
#include "panel/deckhand_window.h"
#include "panel/device_arguments.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "panel/quit_on_signals.h"
#include "serial/network_syscalls.h"
#include "serial/port_finder.h"
#include "serial/port_monitor.h"
#include "serial/syscalls.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void printUsage(FILE* stream) {
    std::fputs("Usage: deckhand [Qt options] [DEVICE...]\n"
               "Control a VTR over a Sony 9-pin serial line.\n"
               "\n"
               "The serial ports found on the machine are offered in the window; each\n"
               "DEVICE path given (a pseudo-terminal, say) is offered after them, and\n"
               "the first of them is chosen. A deck behind a network serial server is\n"
               "named tcp://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (RFC 2217).\n"
               "\n"
               "  --help     show this text and exit\n"
               "  --version  print the program's version and exit\n",
               stream);
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt starts, so that the help needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("deckhand " DECKHAND_VERSION);
            return 0;
        }
    }

    // A log reader that has gone away (stderr or stdout on a closed pipe) must
    // not end Deckhand on the spot with the port still at the line's settings:
    // a failed write is only a failed write. Set before Qt starts a thread.
    std::signal(SIGPIPE, SIG_IGN);

    // Before Qt starts any thread, so that every thread holds them back.
    const int signalFd = deckhand::QuitOnSignals::holdSignals();

    QApplication app(argc, argv);
    // A signal quits like the Quit item: an open port is closed and restored.
    deckhand::QuitOnSignals quitOnSignals(signalFd);
    QApplication::setApplicationName(QStringLiteral("Deckhand"));
    // Docks and task bars match the window to io.deckhand.Deckhand.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.deckhand.Deckhand"));

    // What Qt left of the arguments are device paths. QApplication took its
    // own options out of argc and argv; the rest are read there as bytes,
    // since a file name need not be UTF-8 and a string conversion would
    // change the path.
    deckhand::DeviceArguments arguments = deckhand::deviceArguments(argc, argv);
    if (!arguments.unknownOption.empty()) {
        std::fprintf(stderr, "deckhand: unknown option %s\n", arguments.unknownOption.c_str());
        printUsage(stderr);
        return 2;
    }
    std::vector<std::string> extraPorts = std::move(arguments.paths);

    const std::string firstExtraPort = extraPorts.empty() ? std::string() : extraPorts.front();

    deckhand::SteadyClock clock;
    deckhand::SystemDiagnostics diagnostics("deckhand");
    deckhand::QtPollTimer pollTimer;
    deckhand::NetworkSyscalls syscalls;
    // A network server's answers to the line settings are awaited in Qt's
    // loop, as every exchange is: the window answers while they come.
    syscalls.setSetupInLoop(true);
    deckhand::QtReactor reactor;
    std::unique_ptr<deckhand::PortFinder> portFinder =
        deckhand::withExtraPorts(deckhand::makeUdevPortFinder(), std::move(extraPorts));

    deckhand::SerialController controller(deckhand::ControllerServices{
        clock, pollTimer, diagnostics, syscalls, *portFinder, reactor});
    // Closing the window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    // Before the window, which watches it. Where udev cannot be listened to
    // there is none, and File > Rescan Ports is the way to see a new port.
    const std::unique_ptr<deckhand::PortMonitor> portMonitor = deckhand::makeUdevPortMonitor();

    deckhand::DeckhandWindow window(controller);
    if (portMonitor) window.watchPorts(*portMonitor);

    // A line named on the command line is the one the operator came for:
    // choose it, as if picked in the pop-up.
    if (!firstExtraPort.empty()) {
        const std::vector<std::string>& ports = controller.portNames();
        const auto found = std::find(ports.begin(), ports.end(), firstExtraPort);
        if (found != ports.end()) {
            deckhand::QtPanel& panel = window.panel();
            panel.selectPort(static_cast<int>(found - ports.begin()));
            controller.choosePort(panel.selectedPort());
        }
    }

    Qt::ApplicationState lastState = QGuiApplication::applicationState();
    const QMetaObject::Connection activity = QObject::connect(
        &app, &QGuiApplication::applicationStateChanged, &app,
        [&controller, &lastState, &window](Qt::ApplicationState state) {
            // Coming back always re-opens a port that was released; leaving
            // releases it only while the option says so.
            if (state == Qt::ApplicationActive && lastState != Qt::ApplicationActive)
                controller.reclaimLine();
            else if (state != Qt::ApplicationActive && lastState == Qt::ApplicationActive &&
                     window.options().releaseInBackground)
                controller.releaseLine();
            lastState = state;
        });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [&controller] { controller.shutDown(); });
    QTimer::singleShot(0, &app, [&controller] { controller.finishStartUp(); });

    // Where the operator left the window and its docks at the last quit.
    window.rememberLayout();
    window.show();
    const int status = QApplication::exec();
    // The window goes before the controller; no late notification may reach it.
    QObject::disconnect(activity);
    return status;
}

// SPDX-License-Identifier: MIT
// Which widgets paint while the window polls: the real window with its docks
// shown polls an emulated deck that plays (the time code changes) for a few
// seconds, and every paint event is counted by the widget it reaches. Prints
// the paints per poll step, most first, and the CPU time of the window's
// thread per step (the deck answers from another thread). Never fails on a
// figure.
// Usage: deckhand_paint_census [SECONDS]
#include "app/serial_controller.h"
#include "app/services.h"
#include "bench/measure.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "protocol/catalogue.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fake_syscalls.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace deckhand;

// A widget's class and name, and its named ancestors' names.
std::string describe(const QObject* object) {
    std::string text = object->metaObject()->className();
    if (!object->objectName().isEmpty()) text += " " + object->objectName().toStdString();
    for (const QObject* up = object->parent(); up != nullptr; up = up->parent()) {
        if (!up->objectName().isEmpty() && !up->objectName().startsWith(QStringLiteral("qt_"))) {
            text += " in " + up->objectName().toStdString();
            break;
        }
    }
    return text;
}

class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (counting && event->type() == QEvent::Paint && watched->isWidgetType())
            ++paints[describe(watched)];
        return false;
    }
    bool counting = false;
    std::map<std::string, int> paints;
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 3.0;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    test::DeckOnPty deck;
    SteadyClock clock;
    QtPollTimer timer;
    bench::CountingDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder(std::vector<std::optional<std::string>>{deck.path()});
    QtReactor reactor;
    SerialController controller(
        ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor});
    DeckhandWindow window(controller);
    window.show();
    controller.finishStartUp();
    controller.choosePort(0);
    controller.switchAutoStatus(1);
    controller.openPort();
    controller.issueCommand(Transport::Play);

    PaintCounter counter;
    app.installEventFilter(&counter);
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    deck.clearTrace();
    counter.counting = true;
    const double cpuBefore = bench::threadCpuMicroseconds();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    counter.counting = false;
    const double cpu = bench::threadCpuMicroseconds() - cpuBefore;
    const auto steps = static_cast<double>(std::max<size_t>(deck.trace().size(), 1));
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& [what, count] : counter.paints)
        ranked.emplace_back(count, what);
    std::sort(ranked.rbegin(), ranked.rend());
    std::printf("# %.0f poll steps in %.1f s on the %s platform; %.1f us of the window's "
                "thread a step; paints per step:\n",
                steps, seconds, QGuiApplication::platformName().toUtf8().constData(), cpu / steps);
    for (const auto& [count, what] : ranked)
        std::printf("%8.3f  %s\n", static_cast<double>(count) / steps, what.c_str());
    controller.switchAutoStatus(0);
    controller.shutDown();
    return 0;
}

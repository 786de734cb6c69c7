// SPDX-License-Identifier: MIT
// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

namespace deckhand::test {

inline QApplication& qtApp() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "panel_tests";
        static char* argv[] = {name, nullptr};
        // Never destroyed: widgets of a failed test may still be around at exit.
        auto* application = new QApplication(argc, argv);
        // The window keeps its options with QSettings: in a test's own place,
        // never in the user's configuration.
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setQuitOnLastWindowClosed(false);
        return application;
    }();
    return *app;
}

// Runs the event loop until `done` holds; the bound only keeps a broken test
// from hanging. Returns `done`'s last answer.
template <typename Predicate> bool runEventsUntil(Predicate done, int boundMs = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return done();
        QTest::qWait(5);
    }
    return true;
}

} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// Tools > Diagnose Line… in the window: the battery on the emulated deck's
// pseudo-terminal from the dialog, the controller's line closed first, the
// findings shown as they come and copied, the event loop never held.
#include "panel/deckhand_window.h"
#include "panel/diagnose_dialog.h"
#include "panel/line_watch.h"
#include "panel/qt_reactor.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace deckhand::test {
namespace {

constexpr int kBoundMs = 20000;

emulator::DeckOptions deckWith(bool local, bool silent) {
    emulator::DeckOptions options;
    options.local = local;
    options.silent = silent;
    return options;
}

class DiagnoseDialogTest : public ::testing::Test, public ShownWindow<Syscalls, QtReactor> {
protected:
    void show(bool local, bool silent) {
        deck = std::make_unique<DeckOnPty>(deckWith(local, silent));
        ASSERT_TRUE(deck->ok());
        ASSERT_NO_FATAL_FAILURE(showWindow({deck->path()}));
    }
    void TearDown() override { closeWindow(); }

    DiagnoseDialog* openDialog() {
        QAction* item = window->findChild<QAction*>(QStringLiteral("actionDiagnoseLine"));
        EXPECT_NE(item, nullptr);
        if (item == nullptr) return nullptr;
        item->trigger();
        DiagnoseDialog* dialog = window->lineDiagnosis().dialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    static bool done(DiagnoseDialog* dialog) {
        return dialog->state()->text().startsWith(QStringLiteral("Done"));
    }
    static std::vector<QString> kinds(DiagnoseDialog* dialog) {
        std::vector<QString> out;
        out.reserve(static_cast<size_t>(dialog->findings()->count()));
        for (int i = 0; i < dialog->findings()->count(); ++i)
            out.push_back(dialog->findings()->item(i)->data(Qt::UserRole).toString());
        return out;
    }

    std::unique_ptr<DeckOnPty> deck;
};

TEST_F(DiagnoseDialogTest, RunsOnTheChosenPortAfterClosingTheLineAndShowsFindings) {
    ASSERT_NO_FATAL_FAILURE(show(true, false));
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    DiagnoseDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->port()->currentText().toStdString(), deck->path());
    EXPECT_FALSE(dialog->copyButton()->isEnabled());

    QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
    // The controller's line is closed before the battery takes the port, and
    // its Open item stays off while it runs.
    EXPECT_LT(rig->controller.fileDescriptor(), 0);
    EXPECT_TRUE(window->lineDiagnosis().running());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("actionOpenPort"))->isEnabled());
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("actionWatchLine"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done(dialog); }, kBoundMs));
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("actionWatchLine"))->isEnabled());
    EXPECT_EQ(dialog->state()->text(), QStringLiteral("Done: a fault was found."));
    const std::vector<QString> found = kinds(dialog);
    EXPECT_NE(std::find(found.begin(), found.end(), QStringLiteral("local")), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), QStringLiteral("timing")), found.end());
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("actionOpenPort"))->isEnabled());
    EXPECT_TRUE(dialog->runButton()->isEnabled());

    // Copy: the port and every finding, as shown.
    ASSERT_TRUE(dialog->copyButton()->isEnabled());
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(
        copied.startsWith(QStringLiteral("Diagnosing ") + QString::fromStdString(deck->path())))
        << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("Switch the deck to REMOTE")))
        << copied.toStdString();
    EXPECT_EQ(copied, dialog->findingsText());
    // Only senses and device type requests reached the deck.
    for (const emulator::TraceRecord& record : deck->trace())
        EXPECT_TRUE(record.bytes.front() == 0x00 || record.bytes.front() == 0x61);
}

TEST_F(DiagnoseDialogTest, TheWindowKeepsAnsweringWhileTheBatteryWaitsAndClosingEndsIt) {
    ASSERT_NO_FATAL_FAILURE(show(false, true));
    DiagnoseDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // A 5 ms timer on the window's loop; its longest gap is how long the loop
    // was held.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    probe.start(5);
    QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
    // Over a second of the battery waiting on a silent line.
    QTest::qWait(1500);
    EXPECT_TRUE(window->lineDiagnosis().running());
    EXPECT_LT(worst, 50) << "the loop was held " << worst << " ms";
    probe.stop();
    // Closing the dialog ends the battery at once.
    dialog->reject();
    EXPECT_FALSE(window->lineDiagnosis().running());
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("actionOpenPort"))->isEnabled());
}

TEST_F(DiagnoseDialogTest, APortThatCannotBeOpenedIsSaidInTheWindowsWords) {
    ASSERT_NO_FATAL_FAILURE(show(false, false));
    DiagnoseDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->port()->setCurrentText(QStringLiteral("/dev/ttyDOESNOTEXIST7"));
    QTest::mouseClick(dialog->runButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done(dialog); }, kBoundMs));
    EXPECT_EQ(dialog->state()->text(), QStringLiteral("Done: the port cannot be used."));
    ASSERT_EQ(dialog->findings()->count(), 1);
    EXPECT_TRUE(dialog->findings()->item(0)->text().contains(
        QStringLiteral("no such device (unplugged?)")));
}

TEST_F(DiagnoseDialogTest, ItIsOffWhileALineIsWatched) {
    ASSERT_NO_FATAL_FAILURE(show(false, false));
    QAction* item = window->findChild<QAction*>(QStringLiteral("actionDiagnoseLine"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    ASSERT_TRUE(window->lineWatch().start({deck->path()}));
    EXPECT_FALSE(item->isEnabled());
    window->lineWatch().stop();
    EXPECT_TRUE(item->isEnabled());
}

} // namespace
} // namespace deckhand::test

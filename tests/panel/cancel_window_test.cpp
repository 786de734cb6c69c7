// SPDX-License-Identifier: MIT
// The window's loop runs on while an exchange waits for a silent deck, and a
// Close click abandons the exchange at once: the line closed with its
// settings back, the log's last row "cancelled".
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/line_settings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace deckhand::test {
namespace {

class CancelWindowTest : public ::testing::Test, public ShownWindow<Syscalls, QtReactor> {
protected:
    void SetUp() override {
        emulator::DeckOptions silent;
        silent.silent = true;
        deck = std::make_unique<DeckOnPty>(silent);
        ASSERT_TRUE(deck->ok());
        probe = ::open(deck->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        before = settingsAt(probe);
        ASSERT_NO_FATAL_FAILURE(showWindow({deck->path()}));
    }
    void TearDown() override {
        closeWindow();
        if (probe >= 0) ::close(probe);
    }
    QPushButton* openButton() {
        return window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    std::unique_ptr<DeckOnPty> deck;
    int probe = -1;
    struct termios before {};
};

TEST_F(CancelWindowTest, TheLoopRunsDuringAnExchangeAndCloseAbandonsIt) {
    click(openButton());
    ASSERT_EQ(openButton()->text(), QStringLiteral("Close"));
    rig->timers.afterFiring = nullptr; // the window's loop runs the exchange
    rig->controller.switchAutoStatus(1);
    ASSERT_EQ(rig->timers.advance(rig->controller.timerPeriod()), 1);
    ASSERT_TRUE(rig->controller.exchangeInFlight());

    // A timer of the window's own fires while the deck stays silent.
    int ticks = 0;
    QTimer probeTimer;
    QObject::connect(&probeTimer, &QTimer::timeout, [&ticks] { ++ticks; });
    probeTimer.start(5);
    QTest::qWait(150);
    EXPECT_TRUE(rig->controller.exchangeInFlight());
    EXPECT_GE(ticks, 5);

    click(openButton());
    EXPECT_EQ(openButton()->text(), QStringLiteral("Open"));
    EXPECT_LT(rig->controller.fileDescriptor(), 0);
    EXPECT_FALSE(rig->controller.exchangeInFlight());
    const struct termios after = settingsAt(probe);
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    const auto& rows = window->exchangeLog().model().records();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().outcome, "cancelled");
    EXPECT_EQ(rows.back().origin, "poll");

    // Nothing of it comes back once the deadline has passed.
    const size_t count = rows.size();
    QTest::qWait(700);
    EXPECT_EQ(window->exchangeLog().model().records().size(), count);
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("portStatus"))->text(), QString());
}

} // namespace
} // namespace deckhand::test

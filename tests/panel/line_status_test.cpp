// SPDX-License-Identifier: MIT
// The line's status message in the window's status bar, and a deck unplugged under the window.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace deckhand::test {
namespace {

// Checks the status bar's message by two routes: one test hands text straight to the panel, the
// other loses a real line under the window. For the second, the fixture offers the path of a deck
// on a pseudo-terminal as the window's port. The test opens it, turns auto status on and destroys
// the deck between two advances of the rig's timers, so the loss comes to light at a known moment.
class LineStatusTest : public ::testing::Test, public ShownWindow<Syscalls> {
protected:
    void SetUp() override {
        qtApp();
        ASSERT_TRUE(deck->ok());
        path = deck->path();
        ASSERT_NO_FATAL_FAILURE(showWindow({path}));
    }

    void TearDown() override { closeWindow(); }

    // The callers use the result unchecked, so both the name and the type must match an existing
    // widget.
    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        rig->settle(); // the exchange a click starts, to its end
    }
    std::string statusMessage() { return window->statusBar()->currentMessage().toStdString(); }

    // Held by pointer so that a test can destroy it while the window is still open.
    std::unique_ptr<DeckOnPty> deck = std::make_unique<DeckOnPty>();
    // A copy, since the message is compared after the deck is gone.
    std::string path;
};

TEST_F(LineStatusTest, ThePanelShowsTheMessageInTheStatusBarAndClearsIt) {
    window->panel().showLineStatus("Line lost: /dev/ttyUSB0 - Input/output error");
    EXPECT_EQ(statusMessage(), "Line lost: /dev/ttyUSB0 - Input/output error");
    window->panel().showLineStatus("");
    EXPECT_EQ(statusMessage(), "");
}

TEST_F(LineStatusTest, AnUnpluggedDeckClosesTheLineAndSaysSo) {
    auto* open = child<QPushButton>("portOpenButton");
    click(open);
    ASSERT_EQ(open->text(), QStringLiteral("Close"));
    click(child<QCheckBox>("autoStatusButton"));
    ASSERT_TRUE(rig->controller.autoStatus());
    // One poll with the deck present leaves the message empty, so the later text can only come
    // from the loss.
    ASSERT_EQ(rig->timers.advance(rig->controller.timerPeriod()), 1);
    EXPECT_EQ(statusMessage(), "");

    deck.reset();
    EXPECT_EQ(rig->timers.advance(1.0), 1);

    EXPECT_EQ(statusMessage(), "Line lost: " + path + " - Input/output error (device unplugged?)");
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    EXPECT_FALSE(child<QCheckBox>("autoStatusButton")->isEnabled());
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
}

} // namespace
} // namespace deckhand::test

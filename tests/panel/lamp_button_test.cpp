// SPDX-License-Identifier: MIT
// A lamp button sends on a click but only the controller lights it.
#include "panel/lamp_button.h"
#include "qt_test_app.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

// Shows one real button of a fixed size, so that the tests can click it and compare its pixels.
// The application member is declared above the button because members are built in that order.
class LampButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        button.setText(QStringLiteral("Play"));
        button.resize(120, 40);
        button.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    }

    // One fixed pixel format, so that comparing two pictures compares their colours.
    QImage picture() { return button.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QApplication& app = qtApp(); // before any widget
    LampButton button;
};

TEST_F(LampButtonTest, ClickSendsButDoesNotToggle) {
    // Tried from both states, as a button that switched only one way would pass a single try.
    for (bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "lit" : "unlit");
        button.setChecked(lit);
        QSignalSpy clicks(&button, &QPushButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(clicks.count(), 1);
        EXPECT_EQ(button.isChecked(), lit);
    }
}

TEST_F(LampButtonTest, KeyboardPressDoesNotToggleEither) {
    QSignalSpy clicks(&button, &QPushButton::clicked);
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(button.isChecked());
}

TEST_F(LampButtonTest, LitLampIsDrawnBrightAndUnlitAsAPlainButton) {
    button.showStateAsLamp();
    const QImage off = picture();
    button.setChecked(true);
    const QImage on = picture();
    // The same sample point is used in both pictures, so their sizes must agree.
    ASSERT_EQ(on.size(), off.size());
    EXPECT_NE(on, off);

    // Sample inside the border, left of the text: the button's face.
    const QPoint face(8, on.height() / 2);
    const QColor lit = on.pixelColor(face);
    const QColor unlit = off.pixelColor(face);
    // Lit means clearly green: bright, and at least 61 above both red and blue. The unlit face
    // needs only green and red close together, so a plain grey of any brightness passes.
    EXPECT_GT(lit.green(), 150) << lit.name().toStdString();
    EXPECT_GT(lit.green() - lit.red(), 60) << lit.name().toStdString();
    EXPECT_GT(lit.green() - lit.blue(), 60) << lit.name().toStdString();
    EXPECT_LT(std::abs(unlit.green() - unlit.red()), 30) << unlit.name().toStdString();
}

TEST_F(LampButtonTest, ComesBackUnlitWhenTurnedOff) {
    button.showStateAsLamp();
    const QImage off = picture();
    button.setChecked(true);
    button.setChecked(false);
    // The picture must match exactly, so no trace of the lit look may remain.
    EXPECT_EQ(picture(), off);
}

} // namespace
} // namespace deckhand::test

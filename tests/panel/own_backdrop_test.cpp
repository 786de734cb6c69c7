// SPDX-License-Identifier: MIT
// A field that paints its own backdrop looks exactly like one that lets its
// group box show through, and changing its text no longer repaints the box.
#include "event_count.h"
#include "panel/own_backdrop.h"
#include "qt_test_app.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>

namespace deckhand::test {
namespace {

// Two group boxes alike, each with a field styled as the time code is and a
// plain one; only the left box's fields paint their own backdrop.
class OwnBackdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* row = new QHBoxLayout(&window);
        for (Box& box : boxes) {
            box.group = new QGroupBox(QStringLiteral("Deck"), &window);
            auto* inside = new QVBoxLayout(box.group);
            box.styled = new QLineEdit(box.group);
            box.styled->setReadOnly(true);
            box.styled->setStyleSheet(QStringLiteral(
                "QLineEdit { background-color: #15191d; color: #ffb22e;"
                " border: 1px solid #3a4149; border-radius: 4px; padding: 2px 8px; }"));
            box.plain = new QLineEdit(box.group);
            box.plain->setReadOnly(true);
            inside->addWidget(box.styled);
            inside->addWidget(box.plain);
            row->addWidget(box.group);
        }
        paintOwnBackdrop(boxes[0].styled);
        paintOwnBackdrop(boxes[0].plain);
        window.resize(520, 160);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    void setTexts(const QString& text) {
        for (Box& box : boxes) {
            box.styled->setText(text);
            box.plain->setText(text);
        }
    }

    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // What the window shows: the pixels its backing store holds, as the
    // screen shows them (not a fresh rendering).
    QImage shown(const QGroupBox* group) {
        const QImage whole = window.screen()->grabWindow(window.winId()).toImage();
        const qreal ratio = whole.devicePixelRatio();
        const QRect area(group->mapTo(&window, QPoint(0, 0)) * ratio, group->size() * ratio);
        return whole.copy(area).convertToFormat(QImage::Format_RGB32);
    }

    struct Box {
        QGroupBox* group = nullptr;
        QLineEdit* styled = nullptr;
        QLineEdit* plain = nullptr;
    };

    QApplication& app = qtApp(); // before any widget
    QWidget window;
    std::array<Box, 2> boxes;
};

TEST_F(OwnBackdropTest, LooksTheSameAsAFieldThatLetsItsParentShowThrough) {
    ASSERT_EQ(boxes[0].group->size(), boxes[1].group->size());
    // As first shown, after texts change, and after the window is resized
    // (the parent repaints and leaves the opaque fields to paint themselves).
    const std::array<QString, 3> texts{QString(), QStringLiteral("01:00:00:00"),
                                       QStringLiteral("23:59:59;29")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        setTexts(text);
        settle();
        const QImage left = shown(boxes[0].group);
        ASSERT_FALSE(left.isNull());
        EXPECT_EQ(left, shown(boxes[1].group));
    }
    window.resize(600, 200);
    settle();
    EXPECT_EQ(shown(boxes[0].group), shown(boxes[1].group));
}

TEST_F(OwnBackdropTest, ChangingTheTextRepaintsTheFieldButNotItsGroupBox) {
    const EventCount left(boxes[0].group, QEvent::Paint);
    const EventCount right(boxes[1].group, QEvent::Paint);
    const EventCount field(boxes[0].styled, QEvent::Paint);
    for (int step = 0; step < 3; ++step) {
        setTexts(QStringLiteral("01:00:00:0%1").arg(step));
        settle();
    }
    EXPECT_GE(field.count, 3);
    EXPECT_EQ(left.count, 0);
    // The box without the helper is repainted under its fields each time.
    EXPECT_GE(right.count, 3);
}

} // namespace
} // namespace deckhand::test

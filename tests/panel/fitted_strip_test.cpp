// SPDX-License-Identifier: MIT
// The statistics strip is as tall as its text at its width, and a new text of
// the same height does not lay out what is around it again.
#include "event_count.h"
#include "panel/fitted_strip.h"
#include "qt_test_app.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

class FittedStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        label = new QLabel(QStringLiteral("Exchanges: 0"));
        label->setWordWrap(true);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("above"), &window), 1);
        strip = new FittedStrip(label, &window);
        layout->addWidget(strip);
        window.resize(300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QApplication& app = qtApp(); // before any widget
    QWidget window;
    QLabel* label = nullptr;
    FittedStrip* strip = nullptr;
};

TEST_F(FittedStripTest, IsAsTallAsTheTextNeedsAtItsWidth) {
    const int oneLine = strip->height();
    EXPECT_EQ(oneLine, label->heightForWidth(strip->width()));
    EXPECT_EQ(label->geometry(), strip->rect());

    label->setText(QStringLiteral("Exchanges: 12 (ok 12) round trip 0.4 to 9.1 ms, median 1.2 ms,"
                                  " 99th percentile 8.7 ms, over budget 0; line errors 0"));
    settle();
    EXPECT_GT(strip->height(), oneLine);
    EXPECT_EQ(strip->height(), label->heightForWidth(strip->width()));
    EXPECT_EQ(label->geometry(), strip->rect());

    // Wider, the same text takes fewer lines.
    const int narrow = strip->height();
    window.resize(1400, 200);
    settle();
    EXPECT_LT(strip->height(), narrow);
    EXPECT_EQ(strip->height(), label->heightForWidth(strip->width()));

    label->setText(QStringLiteral("Exchanges: 0"));
    settle();
    EXPECT_EQ(strip->height(), oneLine);
}

TEST_F(FittedStripTest, ANewTextOfTheSameHeightLaysOutNothingAround) {
    const EventCount around(&window, QEvent::LayoutRequest);
    for (int count = 1; count <= 5; ++count) {
        label->setText(QStringLiteral("Exchanges: %1").arg(count));
        settle();
    }
    EXPECT_EQ(label->text(), QStringLiteral("Exchanges: 5"));
    EXPECT_EQ(around.count, 0);

    // A plain label in the same place asks for the whole layout each time.
    auto* plain = new QLabel(&window);
    plain->setWordWrap(true);
    window.layout()->addWidget(plain);
    settle();
    const EventCount aroundPlain(&window, QEvent::LayoutRequest);
    for (int count = 1; count <= 5; ++count) {
        plain->setText(QStringLiteral("Exchanges: %1").arg(count));
        settle();
    }
    EXPECT_GE(aroundPlain.count, 5);
}

} // namespace
} // namespace deckhand::test

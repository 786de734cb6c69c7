// SPDX-License-Identifier: MIT
// The log's cells look exactly as the style paints them, and a text that
// repeats from row to row is shaped once.
#include "panel/log_cell_delegate.h"
#include "qt_test_app.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <array>

namespace deckhand::test {
namespace {

class LogCellDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows as the log has them: repeated words, unique time stamps and
        // replies, a decoded text too long for its column, red failures.
        const std::array<const char*, 4> commands{
            "Current Time Sense (LTC)", "Status Sense (bytes 0-8)", "Device Type Request", "Play"};
        model.setColumnCount(5);
        for (int row = 0; row < 24; ++row) {
            QList<QStandardItem*> items;
            items << new QStandardItem(QStringLiteral("01:18:11.%1").arg(300 + row * 11))
                  << new QStandardItem(row % 5 == 0 ? QStringLiteral("click")
                                                    : QStringLiteral("poll"))
                  << new QStandardItem(QString::fromLatin1(commands.at(row % 4)))
                  << new QStandardItem(QStringLiteral("74 04 0%1 03 00 00 8%1").arg(row % 10))
                  << new QStandardItem(
                         QStringLiteral("LTC 00:00:03:%1 (drop frame off, colour frame off,"
                                        " field 1) and more words to elide")
                             .arg(row, 2, 10, QLatin1Char('0')));
            if (row % 7 == 3) items[3]->setForeground(QBrush(QColor(0xc0, 0x20, 0x20)));
            model.appendRow(items);
        }
        auto* row = new QHBoxLayout(&window);
        for (QTableView* table : {&theirs, &ours}) {
            table->setParent(&window);
            table->setModel(&model);
            table->setWordWrap(false);
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
            table->verticalHeader()->setVisible(false);
            table->setColumnWidth(4, 120);
            row->addWidget(table);
        }
        ours.setItemDelegate(&delegate);
        window.resize(1400, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    static QImage picture(QTableView& table) {
        // Each view painted with the keyboard focus in it, as the operator sees
        // the one being worked in.
        table.setFocus();
        QCoreApplication::processEvents();
        return table.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QApplication& app = qtApp(); // before any widget
    QWidget window;
    QStandardItemModel model;
    QTableView theirs;
    QTableView ours;
    LogCellDelegate delegate;
};

TEST_F(LogCellDelegateTest, PaintsEveryPixelAsTheStyleDoes) {
    ASSERT_EQ(theirs.viewport()->size(), ours.viewport()->size());
    EXPECT_EQ(picture(ours), picture(theirs)) << "unselected";

    // Selected rows (highlighted text), with the focus on one of them, in an
    // active and then an inactive window.
    for (QTableView* table : {&theirs, &ours})
        table->selectRow(2);
    EXPECT_EQ(picture(ours), picture(theirs)) << "selected";
    window.setEnabled(false);
    EXPECT_EQ(picture(ours), picture(theirs)) << "disabled";
    window.setEnabled(true);

    // Narrower columns: texts that no longer fit are elided.
    for (QTableView* table : {&theirs, &ours}) {
        table->setColumnWidth(2, 60);
        table->setColumnWidth(3, 40);
    }
    EXPECT_EQ(picture(ours), picture(theirs)) << "narrow";
}

TEST_F(LogCellDelegateTest, ShapesARepeatedTextOnce) {
    (void)picture(ours);
    const qsizetype first = delegate.keptTexts();
    // Every text that fits, once: far fewer than the cells painted.
    EXPECT_GT(first, 0);
    EXPECT_LT(first, model.rowCount() * 4);
    (void)picture(ours);
    EXPECT_EQ(delegate.keptTexts(), first);

    // A new font is shaped afresh: nothing kept for the old one is drawn.
    QFont bigger = ours.font();
    bigger.setPointSize(bigger.pointSize() + 3);
    for (QTableView* table : {&theirs, &ours})
        table->setFont(bigger);
    EXPECT_EQ(picture(ours), picture(theirs));
}

} // namespace
} // namespace deckhand::test

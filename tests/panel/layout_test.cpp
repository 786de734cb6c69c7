// SPDX-License-Identifier: MIT
// The window's first layout, the layout kept between runs and Reset Layout,
// and what the status bar and the status lamps tell the accessibility tree.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/exchange_log_model.h"
#include "panel/options.h"
#include "panel/send_panel.h"
#include "panel/status_line.h"
#include "protocol/bit_names.h"
#include "qt_test_app.h"
#include "support/fakes.h"
#include "support/scratch_settings.h"

#include <QAccessible>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace deckhand::test {
namespace {

// Windows over fakes, with QSettings in a scratch directory of the test's own.
class LayoutTest : public ::testing::Test {
protected:
    // Leaves the test with scratch settings and no window. Each test calls makeWindow itself and
    // so chooses whether the kept layout takes part.
    void SetUp() override {
        qtApp();
        settings.emplace("layout");
    }
    // Takes things down in the reverse of the order they were made. The window was built on the
    // rig's controller, so it goes before the rig. The settings go last, so anything written while
    // a window ends still lands in the scratch directory.
    void TearDown() override {
        window.reset();
        rig.reset();
        settings.reset();
    }
    // A window as the program makes it: the kept layout taken, then shown.
    void makeWindow(bool remember = true) {
        // A second call within a test stands for the program's next run: window and rig are new,
        // while the scratch settings carry over. The old window must go first, because replacing
        // the rig destroys the controller it was built on.
        window.reset();
        rig = std::make_unique<ControllerOnFakes<RecordingSyscalls>>();
        window = std::make_unique<DeckhandWindow>(rig->controller);
        if (remember) window->rememberLayout();
        window->show();
        // A fatal assertion returns from this helper only, not from the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would carry on with a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window at a laptop screen's size, laid out.
    void showAt(int width, int height) {
        window->resize(width, height);
        QApplication::processEvents();
        // The docks are divided only after the resize has been processed, since the room to share
        // comes from the new size. The second round of events lets the docks' sizes settle before
        // a test measures them.
        window->sizeDocks();
        QApplication::processEvents();
    }
    // `inner`'s rectangle in `outer`'s coordinates.
    static QRect within(const QWidget* inner, const QWidget* outer) {
        // `outer` must be an ancestor of `inner`, as mapTo requires. A part scrolled out of view
        // shows as negative coordinates or as an edge beyond `outer`'s own.
        return QRect(inner->mapTo(outer, QPoint(0, 0)), inner->size());
    }

    std::optional<ScratchSettings> settings;
    std::unique_ptr<ControllerOnFakes<RecordingSyscalls>> rig;
    std::unique_ptr<DeckhandWindow> window;
};

TEST_F(LayoutTest, At1280By800EveryLogColumnShowsItsTitleWithoutScrolling) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    showAt(1280, 800);
    QTableView* table = window->exchangeLog().table();
    const QHeaderView* header = table->horizontalHeader();
    // The size hint is the width a title needs, so a narrower section would cut it short. The loop
    // goes up to ColumnCount, so a newly added column is checked too.
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column)
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
            << header->model()->headerData(column, Qt::Horizontal).toString().toStdString();
    // A scroll bar whose maximum is 0 has nowhere to go.
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(header->length(), table->viewport()->width());
    // Rows of the table's fixed height: at least twelve fit.
    EXPECT_GE(table->viewport()->height() / table->verticalHeader()->defaultSectionSize(), 12);
    // The log is the largest area of the window.
    const auto area = [](const QWidget* widget) { return widget->width() * widget->height(); };
    const QWidget* others[] = {window->statusBitsDock(),
                               window->findChild<QDockWidget*>(QStringLiteral("sendDock")),
                               window->centralWidget()};
    // The log is compared with each of the others alone, not with their sum, and a tie fails.
    for (const QWidget* other : others)
        EXPECT_GT(area(window->exchangeLogDock()), area(other))
            << other->objectName().toStdString();
}

TEST_F(LayoutTest, At1280By800EveryNamedStatusLampIsWhollyVisible) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    showAt(1280, 800);
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("statusBitsScroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect visible = scroll->viewport()->rect();
    int lamps = 0;
    for (int byte = 0; byte < kNamedStatusBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const QLabel* lamp = window->statusBits().bitLabel(byte, bit);
            // A bit without a lamp gives null and is passed over, which is why the lamps found are
            // counted.
            if (lamp == nullptr) continue;
            ++lamps;
            SCOPED_TRACE(statusBitName(byte, bit));
            // Both checks are needed: isVisible stays true for a lamp scrolled out of the
            // viewport, and only the rectangle shows whether it is clipped.
            EXPECT_TRUE(visible.contains(within(lamp, scroll->viewport())));
            EXPECT_TRUE(lamp->isVisible());
            // The lamp's own text fits it.
            EXPECT_LE(lamp->fontMetrics().horizontalAdvance(lamp->text()),
                      lamp->contentsRect().width());
        }
    // Without the exact count the test would pass with no lamps at all, since the loop would then
    // check nothing. Adding or removing a named bit means changing this number.
    EXPECT_EQ(lamps, 41);
}

TEST_F(LayoutTest, TheSearchFieldShowsItsWholePlaceholder) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    showAt(1280, 800);
    const QLineEdit* search = window->exchangeLog().searchField();
    EXPECT_GT(search->width(), search->fontMetrics().horizontalAdvance(search->placeholderText()) +
                                   search->textMargins().left() + search->textMargins().right());
}

// Room for the dock separators, which no minimum size hint counts.
constexpr int kSeparators = 8;

// The window's place checked against the screen: inside it and no larger,
// unless the window cannot be made that small (the offscreen platform's
// screen is smaller than a laptop's); then no larger than it must be and
// starting on the screen.
void expectInside(const QWidget& window, const QRect& screenRoom) {
    // The docks' separators come on top of the window's minimum size hint.
    const QSize least =
        window.minimumSizeHint().expandedTo(window.minimumSize()) + QSize(kSeparators, kSeparators);
    // The window less the frame around it.
    const QRect frame = window.frameGeometry();
    // geometry() leaves out the frame that frameGeometry() includes, so their differences are the
    // frame's four thicknesses. With a 30 pixel title bar and 2 pixel borders, an 800x600 screen
    // at 0,0 leaves a room of 796x568 starting at 2,30.
    const QRect box = window.geometry();
    const QRect room = screenRoom.marginsRemoved(
        QMargins(box.left() - frame.left(), box.top() - frame.top(), frame.right() - box.right(),
                 frame.bottom() - box.bottom()));
    // The larger of the two is the limit. If the room is 796 wide but the window needs 1000, a
    // width of up to 1000 passes; if it needs only 600, the limit is 796.
    EXPECT_LE(box.width(), std::max(room.width(), least.width()));
    EXPECT_LE(box.height(), std::max(room.height(), least.height()));
    EXPECT_TRUE(screenRoom.contains(frame.topLeft()));
    // Full containment is asked only when both dimensions can fit; one that cannot is enough to
    // skip it.
    if (least.width() <= room.width() && least.height() <= room.height()) {
        EXPECT_TRUE(room.contains(box));
    }
}

TEST_F(LayoutTest, TheFirstSizeUsesTheScreenCentredAndFitsIt) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    const QRect room = window->screen()->availableGeometry();
    // At least nine tenths of the screen each way: 720 of 800 pixels, for example.
    EXPECT_GE(window->width(), room.width() * 9 / 10);
    EXPECT_GE(window->height(), room.height() * 9 / 10);
    if (window->width() <= room.width() && window->height() <= room.height()) {
        EXPECT_TRUE(room.contains(window->geometry()));
        // One pixel of slack, because centres are whole numbers and an odd remainder cannot be
        // split evenly.
        EXPECT_LE(std::abs(window->geometry().center().x() - room.center().x()), 1);
        EXPECT_LE(std::abs(window->geometry().center().y() - room.center().y()), 1);
    } else {
        // A window too large for the screen cannot be centred within it, so only the looser rules
        // apply.
        expectInside(*window, room);
    }
}

TEST_F(LayoutTest, TheDocksArrangementAndGeometrySurviveAQuit) {
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    // The starting side is checked first, so that finding the dock on the left later proves the
    // move was kept.
    EXPECT_EQ(window->dockWidgetArea(window->statusBitsDock()), Qt::RightDockWidgetArea);
    window->addDockWidget(Qt::LeftDockWidgetArea, window->statusBitsDock());
    window->exchangeLogDock()->hide();
    // The top edge moves down 10 and the bottom edge up 40, so the height drops by 50 and the
    // width stays.
    const QRect geometry = window->geometry().adjusted(0, 10, 0, -40);
    window->setGeometry(geometry);
    QApplication::processEvents();
    // Read back rather than taken from `geometry`, since a minimum size may keep the window from
    // becoming what was asked.
    const QSize kept = window->size();
    // The layout is kept as the window closes, so a refused close would leave the second run
    // nothing to take up.
    ASSERT_TRUE(window->close());

    ASSERT_NO_FATAL_FAILURE(makeWindow());
    EXPECT_EQ(window->dockWidgetArea(window->statusBitsDock()), Qt::LeftDockWidgetArea);
    EXPECT_FALSE(window->exchangeLogDock()->isVisible());
    EXPECT_EQ(window->height(), kept.height());
    // A window wider than the screen is narrowed as it opens (the offscreen
    // platform's screen is narrower than the window can be).
    if (kept.width() <= window->screen()->availableGeometry().width()) {
        EXPECT_EQ(window->width(), kept.width());
    }
}

// The counterpart of the test above: the same dock is moved and the window closed, but without
// rememberLayout no state reaches the settings.
TEST_F(LayoutTest, AWindowMadeWithoutTheKeptLayoutKeepsNothing) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    window->addDockWidget(Qt::LeftDockWidgetArea, window->statusBitsDock());
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(loadLayout(*std::make_unique<QSettings>()).state.isEmpty());
}

TEST_F(LayoutTest, ResetLayoutBringsTheFirstLayoutBack) {
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    // Taken before anything is disturbed, as the measure for the size after the reset.
    const QSize first = window->size();
    // Each change upsets a different part of the layout: a dock's area, floating, visibility and
    // the window's size. The reset has to undo them all at once.
    window->addDockWidget(Qt::LeftDockWidgetArea, window->statusBitsDock());
    window->exchangeLogDock()->setFloating(true);
    window->statusBitsDock()->hide();
    window->resize(first / 2);

    auto* reset = window->findChild<QAction*>(QStringLiteral("actionResetLayout"));
    ASSERT_NE(reset, nullptr);
    reset->trigger();
    QApplication::processEvents();
    EXPECT_EQ(window->dockWidgetArea(window->statusBitsDock()), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(window->exchangeLogDock()), Qt::BottomDockWidgetArea);
    EXPECT_FALSE(window->exchangeLogDock()->isFloating());
    EXPECT_TRUE(window->statusBitsDock()->isVisible());
    EXPECT_TRUE(window->exchangeLogDock()->isVisible());
    // The size may differ by the separators' allowance: from a first width of 1000, anything from
    // 992 to 1008 passes.
    EXPECT_LE(std::abs(window->width() - first.width()), kSeparators);
    EXPECT_LE(std::abs(window->height() - first.height()), kSeparators);
}

TEST_F(LayoutTest, AKeptGeometryLargerThanTheScreenOpensInsideIt) {
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    const QRect room = window->screen()->availableGeometry();
    // Starts at the middle of the screen at twice its size, so it overruns to the right and below.
    // On an 800x600 screen at 0,0 that asks for 1600x1200 at 400,300.
    window->setGeometry(room.x() + room.width() / 2, room.y() + room.height() / 2, room.width() * 2,
                        room.height() * 2);
    ASSERT_TRUE(window->close());
    // Makes sure there is a kept geometry to correct; otherwise the second window would simply
    // open at its first size and prove nothing.
    ASSERT_FALSE(loadLayout(*std::make_unique<QSettings>()).geometry.isEmpty());

    ASSERT_NO_FATAL_FAILURE(makeWindow());
    SCOPED_TRACE(QStringLiteral("%1x%2+%3+%4")
                     .arg(window->width())
                     .arg(window->height())
                     .arg(window->x())
                     .arg(window->y())
                     .toStdString());
    expectInside(*window, room);
    // Where the window's minimum exceeds the screen, expectInside is lenient; this still requires
    // the window to be narrower than the width asked for in the first run.
    EXPECT_LT(window->width(), room.width() * 2);
}

TEST_F(LayoutTest, TheStatusMessageIsALabelTheAccessibilityTreeReads) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    window->panel().showLineStatus("Line lost: /dev/ttyUSB0 - Input/output error");
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QStringLiteral("Line lost: /dev/ttyUSB0 - Input/output error"));
    auto* label = window->statusBar()->findChild<QLabel*>(QStringLiteral("lineStatus"));
    ASSERT_NE(label, nullptr);
    // The message is held in two places, the status bar and a label inside it, and they must agree
    // because the accessible description is read from the label.
    EXPECT_EQ(label->text(), window->statusBar()->currentMessage());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Description), label->text());
    window->panel().showLineStatus("");
    // An empty status must clear the label too, or a screen reader would go on telling of a line
    // lost earlier.
    EXPECT_EQ(label->text(), QString());

    window->panel().showLineState("/dev/ttyUSB0 \u2014 38400 8O1");
    auto* state = window->statusBar()->findChild<QLabel*>(QStringLiteral("lineState"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(state)->text(QAccessible::Description),
              QStringLiteral("/dev/ttyUSB0 \u2014 38400 8O1"));
}

TEST_F(LayoutTest, EachLampTellsItsNamePositionAndState) {
    ASSERT_NO_FATAL_FAILURE(makeWindow(false));
    StatusBitsView& view = window->statusBits();
    QLabel* local = view.bitLabel(0, 0);
    QLabel* tapeOut = view.bitLabel(0, 5);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(tapeOut, nullptr);
    EXPECT_TRUE(tapeOut->toolTip().contains(QStringLiteral("CASSETTE OUT")));
    EXPECT_TRUE(tapeOut->toolTip().contains(QStringLiteral("byte 0, bit 5")));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(local);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("LOCAL"));
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("clear"));
    // Bit 0 is the lowest bit, so 0x01 sets LOCAL alone in byte 0.
    const uint8_t atLocal = 0x01;
    view.showStatus(0, &atLocal, 1);
    // The same interface is asked again without a new query, so the description has to follow the
    // lamp's state as it changes.
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("set"));
    const uint8_t remote = 0x00;
    view.showStatus(0, &remote, 1);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("clear"));
}

} // namespace
} // namespace deckhand::test

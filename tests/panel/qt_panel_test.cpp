// SPDX-License-Identifier: MIT
// QtPanel over widgets of its own: pop-up tags, enabling, titles, texts, lamps; the same value not
// redrawn.
#include "event_count.h"
#include "panel/lamp_button.h"
#include "panel/qt_panel.h"
#include "panel/status_bits_view.h"
#include "qt_test_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace deckhand::test {
namespace {

// A main window holding one widget for each the panel writes, none of them
// taking focus (a focused line edit blinks its cursor, which repaints), and
// the panel over them.
class QtPanelTest : public ::testing::Test {
protected:
    // The widgets are laid out and the panel is built without showing the window. Tests that
    // merely read values back can stop here, and those that count paints call show() as well.
    QtPanelTest() {
        auto* layout = new QVBoxLayout(central);
        // The status grid is not in this list. It stays a child of the central widget outside the
        // layout, and its test reads it through isLit() alone.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 widgets.serialPortsPopup, widgets.portOpenButton, widgets.xmtStatus,
                 widgets.rcvStatus, widgets.roundTripTime, widgets.portStatus, widgets.tcStatus,
                 widgets.commandPopup, widgets.stopButton, widgets.playButton, widgets.rewindButton,
                 widgets.fastfwdButton, widgets.autoStatusButton, widgets.sendPanel}) {
            w->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(w);
        }
        for (QLineEdit* field : {widgets.xmtStatus, widgets.rcvStatus, widgets.roundTripTime,
                                 widgets.portStatus, widgets.tcStatus})
            field->setReadOnly(true);
        // The main window takes ownership of the central widget here, and with it of the widgets
        // created as its children.
        window.setCentralWidget(central);
        // The panel comes last, when the widgets it is given have been created and set up.
        panel = std::make_unique<QtPanel>(widgets);
    }

    // Shows the window and lets it settle.
    void show() {
        window.resize(240, 480);
        window.show();
        // A failed ASSERT returns from this helper but not from the test, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Paints that follow the showing of the window are let through here, before a test begins
        // counting.
        QTest::qWait(20);
    }

    // Declaration order matters in this fixture: the application comes before the window, the
    // window before the central widget, and that before the widgets created on it.
    QApplication& app = qtApp(); // before the first widget
    QMainWindow window;
    QWidget* central = new QWidget(&window);
    // The names in this initialiser must keep the order in which PanelWidgets declares its fields,
    // as C++ requires of designated initialisers.
    PanelWidgets widgets{
        .window = &window,
        .serialPortsPopup = new QComboBox(central),
        .portOpenButton = new QPushButton(QStringLiteral("Open"), central),
        .xmtStatus = new QLineEdit(central),
        .rcvStatus = new QLineEdit(central),
        .roundTripTime = new QLineEdit(central),
        .portStatus = new QLineEdit(central),
        .tcStatus = new QLineEdit(central),
        .commandPopup = new QComboBox(central),
        .stopButton = new LampButton(central),
        .playButton = new LampButton(central),
        .rewindButton = new LampButton(central),
        .fastfwdButton = new LampButton(central),
        .autoStatusButton = new QCheckBox(central),
        .sendPanel = new QWidget(central),
        .statusBits = new StatusBitsView(central),
    };
    // Declared last and so destroyed first, while the widgets the panel was given still exist.
    std::unique_ptr<QtPanel> panel;
};

TEST_F(QtPanelTest, ThePortPopUpKeepsPortIndicesInItemData) {
    // An empty pop-up has no selection, and that reads as -1.
    EXPECT_EQ(panel->selectedPort(), -1);

    const std::vector<std::string> titles = {"USB0", "S1", "Deck"};
    // The second argument is the index to select, here "Deck" at index 2, so the selection cannot
    // be mistaken for the default first item.
    panel->showPorts(titles, 2);
    QComboBox& box = *widgets.serialPortsPopup;
    ASSERT_EQ(box.count(), 3);
    EXPECT_EQ(box.currentIndex(), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box.itemText(i).toStdString(), titles[static_cast<size_t>(i)]);
        panel->selectPort(i);
        EXPECT_EQ(box.currentIndex(), i);
        // The index read back is the port's place in the list that was given to showPorts().
        EXPECT_EQ(panel->selectedPort(), i);
    }

    // An empty list removes the earlier items, and the selection goes back to -1 with them.
    panel->showPorts({}, -1);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(panel->selectedPort(), -1);
}

TEST_F(QtPanelTest, PortItemsTakeTheirTooltipsAndANameForAnEmptyTitle) {
    // The second title is empty and takes the name from the details given below. The first keeps
    // "USB0", although its detail carries the name "ttyUSB0".
    panel->showPorts({"USB0", ""}, 0);
    // One detail more than there are items: it has no item to go to.
    panel->describePorts(
        {{"ttyUSB0", "/dev/ttyUSB0\nFTDI"}, {"ttyS1", "/dev/ttyS1"}, {"ttyS2", "/dev/ttyS2"}});
    QComboBox& box = *widgets.serialPortsPopup;
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(0), QStringLiteral("USB0"));
    EXPECT_EQ(box.itemText(1), QStringLiteral("ttyS1"));
    EXPECT_EQ(box.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0\nFTDI"));
    EXPECT_EQ(box.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS1"));
    // The port index is kept in the item's default data role, apart from the tooltip's role, so
    // describing the ports must leave it as it was.
    EXPECT_EQ(box.itemData(1).toInt(), 1);
}

TEST_F(QtPanelTest, AnUntaggedItemReadsZeroAndNoSelectionMinusOne) {
    panel->showPorts({}, 7); // no item: nothing to select
    EXPECT_EQ(widgets.serialPortsPopup->count(), 0);
    EXPECT_EQ(panel->selectedPort(), -1);
    // The item is added to the widget directly, without data. An absent value converts to 0, so it
    // reads as port 0, while -1 is kept for no selection at all.
    widgets.serialPortsPopup->addItem(QStringLiteral("first"));
    panel->selectPort(0);
    EXPECT_EQ(panel->selectedPort(), 0); // untagged, as a fresh item
    panel->selectPort(-1);
    EXPECT_EQ(panel->selectedPort(), -1);

    EXPECT_EQ(panel->selectedCommand(), -1);
    widgets.commandPopup->addItem(QStringLiteral("second"));
    // The data is 12 while the position is 1, so the 12 read below can only come from the item's
    // data.
    widgets.commandPopup->addItem(QStringLiteral("third"), 12);
    widgets.commandPopup->setCurrentIndex(0);
    EXPECT_EQ(panel->selectedCommand(), 0);
    widgets.commandPopup->setCurrentIndex(1);
    EXPECT_EQ(panel->selectedCommand(), 12);
}

TEST_F(QtPanelTest, EnablingReachesEveryWidget) {
    const std::vector<QWidget*> commands = {
        widgets.commandPopup,  widgets.stopButton,       widgets.playButton, widgets.rewindButton,
        widgets.fastfwdButton, widgets.autoStatusButton, widgets.sendPanel};
    const std::vector<QWidget*> ports = {widgets.serialPortsPopup, widgets.portOpenButton};
    // The commands go through off, on and off, and the ports through the opposite values. One
    // group is therefore enabled whenever the other is disabled, as the two calls are independent
    // of each other.
    for (bool enabled : {false, true, false}) {
        panel->setCommandControlsEnabled(enabled);
        for (QWidget* widget : commands)
            EXPECT_EQ(widget->isEnabled(), enabled) << widget->metaObject()->className();
        panel->setPortControlsEnabled(!enabled);
        for (QWidget* widget : ports)
            EXPECT_EQ(widget->isEnabled(), !enabled) << widget->metaObject()->className();
    }
}

TEST_F(QtPanelTest, OpenButtonTitle) {
    panel->setOpenButtonTitle("Close");
    EXPECT_EQ(widgets.portOpenButton->text(), QStringLiteral("Close"));
}

TEST_F(QtPanelTest, TransportButtonsStateAndLamp) {
    // Each transport value is paired with its own widget, so a lamp wired to the wrong button
    // fails its check.
    const std::pair<Transport, LampButton*> lamps[] = {{Transport::Stop, widgets.stopButton},
                                                       {Transport::Play, widgets.playButton},
                                                       {Transport::Rewind, widgets.rewindButton},
                                                       {Transport::FastFwd, widgets.fastfwdButton}};
    for (const auto& [transport, lamp] : lamps)
        EXPECT_TRUE(lamp->styleSheet().isEmpty());
    // One call gives all four buttons their lamp style; before it their style sheets are empty.
    panel->showTransportAsLamps();
    for (const auto& [transport, lamp] : lamps) {
        EXPECT_FALSE(lamp->styleSheet().isEmpty());
        // The lamps start unchecked, so the first value is already a change, and both directions
        // are gone through twice.
        for (bool on : {true, false, true, false}) {
            panel->setLamp(transport, on);
            EXPECT_EQ(lamp->isChecked(), on);
        }
    }
}

TEST_F(QtPanelTest, TextFieldsShowTheTextFromItsStart) {
    // Each text is matched with the line edit it belongs to, so two fields swapped inside the
    // panel would show up here.
    const std::pair<PanelText, QLineEdit*> fields[] = {
        {PanelText::Xmit, widgets.xmtStatus},
        {PanelText::Receive, widgets.rcvStatus},
        {PanelText::RoundTrip, widgets.roundTripTime},
        {PanelText::PortStatus, widgets.portStatus},
        {PanelText::Timecode, widgets.tcStatus}};
    // Neighbouring texts differ, so each call has something to write. The empty text and the
    // trailing newline must come back exactly as given.
    const std::string texts[] = {"0x10  01  11    (Ack)", "--:--:--:--", "", "Serial port in use",
                                 "Invalid command index: 13\n"};
    for (const auto& [which, edit] : fields) {
        // At this width the longer texts do not fit, and a cursor at their end would scroll the
        // beginning out of view.
        edit->resize(60, 24);
        for (const std::string& text : texts) {
            panel->setText(which, text);
            EXPECT_EQ(edit->text().toStdString(), text);
            EXPECT_EQ(edit->cursorPosition(), 0);
        }
    }
}

TEST_F(QtPanelTest, AutoStatusTick) {
    // The tick is set on the widget, as a click would do, so autoStatusTicked() has to read the
    // check box itself.
    widgets.autoStatusButton->setChecked(true);
    EXPECT_TRUE(panel->autoStatusTicked());
    for (bool on : {false, true, false}) {
        panel->setAutoStatus(on);
        EXPECT_EQ(widgets.autoStatusButton->isChecked(), on);
        EXPECT_EQ(panel->autoStatusTicked(), on);
    }
}

TEST_F(QtPanelTest, LineStatusAndStateInTheStatusBar) {
    // The line status is the status bar's message, while the line state further down has a label
    // of its own; the two calls write to different places.
    panel->showLineStatus("Line lost: /dev/ttyUSB0 - Input/output error");
    EXPECT_EQ(window.statusBar()->currentMessage(),
              QStringLiteral("Line lost: /dev/ttyUSB0 - Input/output error"));
    // An empty text clears the message.
    panel->showLineStatus("");
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());

    // No label until there is a state to show.
    panel->showLineState("");
    // An empty state must not create the label; the first text that is not empty does.
    EXPECT_EQ(window.statusBar()->findChild<QLabel*>(QStringLiteral("lineState")), nullptr);
    panel->showLineState("/dev/ttyUSB0 \u2014 38400 8O1");
    auto* state = window.statusBar()->findChild<QLabel*>(QStringLiteral("lineState"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text(), QStringLiteral("/dev/ttyUSB0 \u2014 38400 8O1"));
    // The accessible description has to follow the visible text, so that a screen reader is given
    // the same state.
    EXPECT_EQ(state->accessibleDescription(), state->text());
    // The label stays once it has been made and is merely emptied, so the pointer found above can
    // still be read.
    panel->showLineState("");
    EXPECT_TRUE(state->text().isEmpty());
}

TEST_F(QtPanelTest, TheStatusGridShowsTheStatusItIsGivenAndNothingElseClearsIt) {
    StatusBitsView& grid = *widgets.statusBits;
    // The array starts as zeros, so the bits set below are the ones the grid can light.
    std::array<uint8_t, 16> status{};
    status[0] = 0x01;  // LOCAL
    status[1] = 0x01;  // PLAY
    status[12] = 0xFF; // past the named bytes: not shown, no harm
    panel->showDeckStatus(status);
    // isLit() takes the byte first and the bit second: 0x01 in status[1] is byte 1, bit 0, which
    // is isLit(1, 0).
    EXPECT_TRUE(grid.isLit(0, 0));
    EXPECT_TRUE(grid.isLit(1, 0));
    // Disabling the commands is no longer what clears it.
    panel->setCommandControlsEnabled(false);
    // Locking and unlocking the writes must leave the grid alone too, so the bit is read after
    // both calls.
    panel->lockWrites(true);
    panel->lockWrites(false);
    EXPECT_TRUE(grid.isLit(1, 0));
    // A status of zeros is what puts the bits out, as it is shown like any other status.
    panel->showDeckStatus(std::array<uint8_t, 16>{});
    EXPECT_FALSE(grid.isLit(0, 0));
    EXPECT_FALSE(grid.isLit(1, 0));
    // A shorter run sets only the bytes it has.
    const uint8_t play[] = {0x00, 0x01};
    panel->showDeckStatus(play);
    EXPECT_TRUE(grid.isLit(1, 0));
}

// Paint events `widget` receives while `change` runs and the events it
// caused are handled.
template <typename Change> int paintsDuring(QWidget* widget, Change change) {
    // The count is set up before the change runs, so a paint made directly inside the change is
    // included.
    const EventCount paints(widget, QEvent::Paint);
    change();
    // Updates are usually posted and not painted at once. The wait gives them time to arrive, and
    // a result of 0 depends on it.
    QTest::qWait(40);
    return paints.count;
}

TEST_F(QtPanelTest, RedrawRepaintsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(show());
    // Events left over from show() are handled first, so that the paint counted below belongs to
    // the redraw.
    QCoreApplication::processEvents();
    const EventCount paints(&window, QEvent::Paint);
    panel->requestRedraw();
    // The redraw may be painted on a later turn of the event loop, so the test waits for the count
    // and does not read it at once.
    EXPECT_TRUE(runEventsUntil([&] { return paints.count > 0; }));
}

TEST_F(QtPanelTest, TheSameTextAgainNeitherRepaintsNorSignals) {
    ASSERT_NO_FATAL_FAILURE(show());
    QLineEdit* edit = widgets.tcStatus;
    panel->setText(PanelText::Timecode, "00:01:02:03");
    // The first text's own repaint has to be over before the repeats are counted.
    QTest::qWait(20);
    QSignalSpy changes(edit, &QLineEdit::textChanged);

    EXPECT_EQ(paintsDuring(edit,
                           [&] {
                               // Five equal writes stand for a display refreshed with an unchanged
                               // timecode, and even one paint among them fails the test.
                               for (int i = 0; i < 5; ++i)
                                   panel->setText(PanelText::Timecode, "00:01:02:03");
                           }),
              0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(edit->cursorPosition(), 0);

    // A single changed digit has to get through, so the comparison must not stop early. The cursor
    // must be back at 0 after a real change as well.
    EXPECT_GT(paintsDuring(edit, [&] { panel->setText(PanelText::Timecode, "00:01:02:04"); }), 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(edit->text(), QStringLiteral("00:01:02:04"));
    EXPECT_EQ(edit->cursorPosition(), 0);
}

TEST_F(QtPanelTest, TheSameTextIsComparedAsUtf8AndToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(show());
    QLineEdit* edit = widgets.portStatus;
    // Six bytes of UTF-8 make four characters here, so equal texts must be recognised although
    // their byte and character counts differ.
    panel->setText(PanelText::PortStatus, "Gr\xc3\xbc\xc3\x9f"); // "Grüß"
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    panel->setText(PanelText::PortStatus, "Gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(changes.count(), 0);
    // This text is the beginning of the one shown, and the next one goes a character beyond it. A
    // comparison that stopped at the shorter end would miss both changes.
    panel->setText(PanelText::PortStatus, "Gr\xc3\xbc");
    panel->setText(PanelText::PortStatus, "Gr\xc3\xbc\xc3\x9f!");
    panel->setText(PanelText::PortStatus, "");
    panel->setText(PanelText::PortStatus, "");
    // Shortened, lengthened and emptied make three; the second empty text is a repeat and sends no
    // signal.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(QtPanelTest, AMovedCursorGoesBackToTheStartOfTheSameText) {
    ASSERT_NO_FATAL_FAILURE(show());
    QLineEdit* edit = widgets.portStatus;
    panel->setText(PanelText::PortStatus, "Invalid command index: 13");
    // The cursor is moved the way an operator's click might leave it. Skipping equal text
    // altogether would leave it at 5, so the cursor has to be reset even when the text is not
    // written.
    edit->setCursorPosition(5);
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    panel->setText(PanelText::PortStatus, "Invalid command index: 13");
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(QtPanelTest, TheSameLampStateAgainNeitherRepaintsNorSignals) {
    ASSERT_NO_FATAL_FAILURE(show());
    LampButton* lamp = widgets.playButton;
    // The lamp style is applied before any counting, and the repaint it causes passes during the
    // wait in the loop.
    panel->showTransportAsLamps();
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // The first pass ends with the lamp off, so on the second pass this call already repeats
        // the state.
        panel->setLamp(Transport::Play, on);
        QTest::qWait(20);
        QSignalSpy toggles(lamp, &QAbstractButton::toggled);
        EXPECT_EQ(paintsDuring(lamp,
                               [&] {
                                   panel->setLamp(Transport::Play, on);
                                   panel->setLamp(Transport::Play, on);
                               }),
                  0);
        EXPECT_EQ(toggles.count(), 0);
        // The opposite state must paint and give exactly one toggled signal, which shows that the
        // zeros before it were not due to a deaf counter or spy.
        EXPECT_GT(paintsDuring(lamp, [&] { panel->setLamp(Transport::Play, !on); }), 0);
        EXPECT_EQ(toggles.count(), 1);
        EXPECT_EQ(lamp->isChecked(), !on);
    }
}

TEST_F(QtPanelTest, TheSameAutoStatusTickAgainNeitherRepaintsNorSignals) {
    ASSERT_NO_FATAL_FAILURE(show());
    QCheckBox* check = widgets.autoStatusButton;
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // The tick is brought to a known state and given time to paint before the spy is attached,
        // so the first setting is not counted.
        panel->setAutoStatus(on);
        QTest::qWait(20);
        QSignalSpy toggles(check, &QAbstractButton::toggled);
        EXPECT_EQ(paintsDuring(check, [&] { panel->setAutoStatus(on); }), 0);
        EXPECT_EQ(toggles.count(), 0);
        EXPECT_GT(paintsDuring(check, [&] { panel->setAutoStatus(!on); }), 0);
        EXPECT_EQ(toggles.count(), 1);
        // Read through the panel, the tick must agree with the last value set, which is the
        // opposite of on.
        EXPECT_EQ(panel->autoStatusTicked(), !on);
    }
}

TEST_F(QtPanelTest, TheSameTitleAgainDoesNotRepaint) {
    ASSERT_NO_FATAL_FAILURE(show());
    QPushButton* push = widgets.portOpenButton;
    // The fixture created the button with the title "Open", so this call changes nothing and must
    // not paint.
    EXPECT_EQ(paintsDuring(push, [&] { panel->setOpenButtonTitle("Open"); }), 0);
    EXPECT_GT(paintsDuring(push, [&] { panel->setOpenButtonTitle("Close"); }), 0);
    EXPECT_EQ(push->text(), QStringLiteral("Close"));
}

} // namespace
} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// The widget adapters: pop-up tags, enabling, titles, texts, lamps; the same value not redrawn.
#include "panel/lamp_button.h"
#include "panel/qt_controls.h"
#include "qt_test_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

// Each adapter is put over a plain Qt widget and driven through its own calls, and the result is
// read back from the widget. The first tests use local widgets that are not shown and check values
// alone; this fixture's SetUp() makes the application those widgets need. The later tests derive
// from it, show a window and count paint events and signals. They check that setting a value the
// widget already has causes neither, and that a different value does cause them.
class ControlAdapters : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
};

TEST_F(ControlAdapters, PopUpKeepsTagsInItemData) {
    QComboBox box;
    QtPopUpButton popup(&box);
    // With no item there is no selection, and that reads as -1, apart from tag 0, which a real
    // item can have.
    EXPECT_EQ(popup.selectedTag(), -1);

    const std::vector<std::pair<std::string, int>> items = {{"USB0", 0}, {"S1", 1}, {"Deck", 2}};
    for (const auto& [title, tag] : items) {
        popup.addItem(title);
        // The tag goes to the item added last, so this call has to follow its own addItem() before
        // the next one.
        popup.setLastItemTag(tag);
    }
    ASSERT_EQ(box.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(box.itemText(i).toStdString(), items[i].first);
        popup.selectItem(i);
        EXPECT_EQ(box.currentIndex(), i);
        EXPECT_EQ(popup.selectedTag(), items[i].second);
    }

    popup.removeAllItems();
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(popup.selectedTag(), -1);
}

TEST_F(ControlAdapters, PopUpTagsOnlyTheLastItem) {
    QComboBox box;
    QtPopUpButton popup(&box);
    popup.setLastItemTag(7); // no item yet: nothing to tag
    popup.addItem("first");
    popup.addItem("second");
    // Two items exist by now, and the 12 must go to "second" alone. The first item is read below
    // to show that it was left untagged.
    popup.setLastItemTag(12);
    popup.selectItem(0);
    EXPECT_EQ(popup.selectedTag(), 0); // untagged, as a fresh item
    popup.selectItem(1);
    EXPECT_EQ(popup.selectedTag(), 12);
    // Index -1 clears the selection although the box still has two items, so the tag reads as it
    // does for an empty box.
    popup.selectItem(-1);
    EXPECT_EQ(popup.selectedTag(), -1);
}

TEST_F(ControlAdapters, EnablingReachesEveryWidget) {
    QComboBox box;
    QPushButton push;
    LampButton lamp;
    QCheckBox check;
    QtPopUpButton popup(&box);
    QtPushButton pushButton(&push);
    QtTransportButton transport(&lamp);
    QtCheckBox checkBox(&check);
    // The calls go through the QtControl base, so one loop covers the four kinds of adapter.
    std::vector<std::pair<QtControl*, QWidget*>> pairs = {
        {&popup, &box}, {&pushButton, &push}, {&transport, &lamp}, {&checkBox, &check}};
    // A new widget is enabled, so the first value must already change something; the other two go
    // up and down again.
    for (bool enabled : {false, true, false}) {
        for (auto& [control, widget] : pairs) {
            control->setEnabled(enabled);
            EXPECT_EQ(widget->isEnabled(), enabled) << widget->metaObject()->className();
        }
    }
}

TEST_F(ControlAdapters, PushButtonTitle) {
    QPushButton push(QStringLiteral("Open"));
    QtPushButton button(&push);
    button.setTitle("Close");
    EXPECT_EQ(push.text(), QStringLiteral("Close"));
}

TEST_F(ControlAdapters, TransportButtonStateAndLamp) {
    LampButton lamp;
    QtTransportButton button(&lamp);

    // The button has no style of its own until showStateAsLamp() gives it one.
    EXPECT_TRUE(lamp.styleSheet().isEmpty());
    button.showStateAsLamp();
    EXPECT_FALSE(lamp.styleSheet().isEmpty());

    for (int on : {1, 0, 1, 0}) {
        button.setState(on);
        EXPECT_EQ(lamp.isChecked(), on == 1);
    }
}

TEST_F(ControlAdapters, TextFieldShowsTheTextFromItsStart) {
    QLineEdit edit;
    // Sixty pixels are too few for the longer texts. With the cursor left at the end, the field
    // would scroll and hide their beginning.
    edit.resize(60, 24);
    QtTextField field(&edit);
    // The samples include an empty text and one with a trailing newline, and both must come back
    // from the widget unchanged.
    const std::string texts[] = {"0x10  01  11    (Ack)", "--:--:--:--", "", "Serial port in use",
                                 "Invalid command index: 13\n"};
    for (const std::string& text : texts) {
        field.setText(text);
        EXPECT_EQ(edit.text().toStdString(), text);
        EXPECT_EQ(edit.cursorPosition(), 0);
    }
}

TEST_F(ControlAdapters, CheckBoxValue) {
    QCheckBox check;
    QtCheckBox box(&check);
    // The box is ticked on the widget itself, as a click would do, so the adapter has to read the
    // widget's state and not a value it set earlier.
    check.setChecked(true);
    EXPECT_EQ(box.intValue(), 1);
    for (int value : {0, 1, 0}) {
        box.setIntValue(value);
        EXPECT_EQ(check.isChecked(), value == 1);
        EXPECT_EQ(box.intValue(), value);
    }
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the widget still paints as usual while it is being
        // counted.
        return false;
    }
};

TEST_F(ControlAdapters, WindowRedrawRepaints) {
    QWidget widget;
    widget.resize(100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Paints still pending from show() are handled before the counter is installed, so they are
    // not counted as the redraw asked for below.
    QCoreApplication::processEvents();
    PaintCounter counter;
    widget.installEventFilter(&counter);
    QtWindow window(&widget);
    window.requestRedraw();
    // The paint can arrive later through the event loop, so the test runs events until one is
    // counted.
    EXPECT_TRUE(runEventsUntil([&] { return counter.paints > 0; }));
}

// A shown, exposed window holding one control of each kind, none of them
// taking focus (a focused line edit blinks its cursor, which repaints).
class SettingsOnAShownWindow : public ControlAdapters {
protected:
    void SetUp() override {
        ControlAdapters::SetUp();
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{edit, push, lamp, check}) {
            w->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(w);
        }
        edit->setReadOnly(true);
        window.resize(200, 160);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Late paints from showing the window get time to pass before a test starts to count.
        QTest::qWait(20);
    }

    // Paint events `widget` receives while `change` runs and the events it
    // caused are handled.
    template <typename Change> int paintsDuring(QWidget* widget, Change change) {
        PaintCounter counter;
        widget->installEventFilter(&counter);
        change();
        // A repaint that was only posted reaches the widget during this wait. Without it, a count
        // of 0 would prove nothing.
        QTest::qWait(40);
        widget->removeEventFilter(&counter);
        return counter.paints;
    }

    // Members are initialised in the order they are declared, so this one has to stay above the
    // window and its children.
    QApplication& app = qtApp(); // before the first widget
    QWidget window;
    // The window is the parent of these four widgets and deletes them, so the fixture does not.
    QLineEdit* edit = new QLineEdit(&window);
    QPushButton* push = new QPushButton(QStringLiteral("Open"), &window);
    LampButton* lamp = new LampButton(&window);
    QCheckBox* check = new QCheckBox(&window);
};

TEST_F(SettingsOnAShownWindow, TheSameTextAgainNeitherRepaintsNorSignals) {
    QtTextField field(edit);
    field.setText("00:01:02:03");
    QTest::qWait(20);
    // The spy is attached after the first text was set, so its count starts at 0 and holds just
    // the changes made below.
    QSignalSpy changes(edit, &QLineEdit::textChanged);

    EXPECT_EQ(paintsDuring(edit,
                           [&] {
                               for (int i = 0; i < 5; ++i)
                                   field.setText("00:01:02:03");
                           }),
              0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(edit->cursorPosition(), 0);

    // One differing digit must paint and signal. This also shows that the counter and the spy
    // work, which gives the zeros above their meaning.
    EXPECT_GT(paintsDuring(edit, [&] { field.setText("00:01:02:04"); }), 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(edit->text(), QStringLiteral("00:01:02:04"));
    EXPECT_EQ(edit->cursorPosition(), 0);
}

TEST_F(SettingsOnAShownWindow, TheSameTextIsComparedAsUtf8AndToTheEnd) {
    QtTextField field(edit);
    // The text has four characters but six bytes, since the last two characters take two bytes
    // each. A comparison that mixed up the two lengths would take equal texts for different ones.
    field.setText("Gr\xc3\xbc\xc3\x9f"); // "Grüß"
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    field.setText("Gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(changes.count(), 0);
    field.setText("Gr\xc3\xbc");
    field.setText("Gr\xc3\xbc\xc3\x9f!");
    field.setText("");
    field.setText("");
    // The changes are the shortened text, the longer one ending in "!", and the first empty one.
    // The second empty text adds nothing.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(SettingsOnAShownWindow, AMovedCursorGoesBackToTheStartOfTheSameText) {
    QtTextField field(edit);
    field.setText("Invalid command index: 13");
    // Moving the cursor does not change the text, so the equal text set next must still send the
    // cursor back to 0 without a signal.
    edit->setCursorPosition(5);
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    field.setText("Invalid command index: 13");
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(SettingsOnAShownWindow, TheSameLampStateAgainNeitherRepaintsNorSignals) {
    QtTransportButton button(lamp);
    button.showStateAsLamp();
    // Each pass ends in the opposite state: the one for 1 leaves the lamp off, so the pass for 0
    // starts with the lamp already off.
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        button.setState(on);
        QTest::qWait(20);
        QSignalSpy toggles(lamp, &QAbstractButton::toggled);
        EXPECT_EQ(paintsDuring(lamp,
                               [&] {
                                   button.setState(on);
                                   button.setState(on);
                               }),
                  0);
        EXPECT_EQ(toggles.count(), 0);
        EXPECT_GT(paintsDuring(lamp, [&] { button.setState(1 - on); }), 0);
        EXPECT_EQ(toggles.count(), 1);
        // The lamp now holds 1 - on, so it is checked exactly when on was 0.
        EXPECT_EQ(lamp->isChecked(), on == 0);
    }
}

TEST_F(SettingsOnAShownWindow, TheSameCheckBoxValueAgainNeitherRepaintsNorSignals) {
    QtCheckBox box(check);
    for (int value : {1, 0}) {
        SCOPED_TRACE(value);
        // The value is set and given time to paint before the spy and the counter start, so just
        // the repeated call is measured.
        box.setIntValue(value);
        QTest::qWait(20);
        QSignalSpy toggles(check, &QAbstractButton::toggled);
        EXPECT_EQ(paintsDuring(check, [&] { box.setIntValue(value); }), 0);
        EXPECT_EQ(toggles.count(), 0);
        EXPECT_GT(paintsDuring(check, [&] { box.setIntValue(1 - value); }), 0);
        EXPECT_EQ(toggles.count(), 1);
        EXPECT_EQ(box.intValue(), 1 - value);
    }
}

TEST_F(SettingsOnAShownWindow, TheSameTitleAgainDoesNotRepaint) {
    QtPushButton button(push);
    // "Open" is the title the fixture gave the button, so the very first call already repeats a
    // value.
    EXPECT_EQ(paintsDuring(push, [&] { button.setTitle("Open"); }), 0);
    EXPECT_GT(paintsDuring(push, [&] { button.setTitle("Close"); }), 0);
    EXPECT_EQ(push->text(), QStringLiteral("Close"));
}

} // namespace
} // namespace deckhand::test

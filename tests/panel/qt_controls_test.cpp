// SPDX-License-Identifier: MIT
#include "panel/lamp_button.h"
#include "panel/qt_controls.h"
#include "qt_test_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

class ControlAdapters : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
};

TEST_F(ControlAdapters, PopUpKeepsTagsInItemData) {
    QComboBox box;
    QtPopUpButton popup(&box);
    EXPECT_EQ(popup.selectedTag(), -1);

    const std::vector<std::pair<std::string, int>> items = {{"USB0", 0}, {"S1", 1}, {"Deck", 2}};
    for (const auto& [title, tag] : items) {
        popup.addItem(title);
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
    popup.setLastItemTag(12);
    popup.selectItem(0);
    EXPECT_EQ(popup.selectedTag(), 0); // untagged, as a fresh item
    popup.selectItem(1);
    EXPECT_EQ(popup.selectedTag(), 12);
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
    std::vector<std::pair<QtControl*, QWidget*>> pairs = {
        {&popup, &box}, {&pushButton, &push}, {&transport, &lamp}, {&checkBox, &check}};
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
    edit.resize(60, 24);
    QtTextField field(&edit);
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
        return false;
    }
};

TEST_F(ControlAdapters, WindowRedrawRepaints) {
    QWidget widget;
    widget.resize(100, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();
    PaintCounter counter;
    widget.installEventFilter(&counter);
    QtWindow window(&widget);
    window.requestRedraw();
    EXPECT_TRUE(runEventsUntil([&] { return counter.paints > 0; }));
}

} // namespace
} // namespace deckhand::test

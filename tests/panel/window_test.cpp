// SPDX-License-Identifier: MIT
// The window's controls, their kinds and the panel over them, without a line.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/lamp_button.h"
#include "protocol/catalogue.h"
#include "qt_test_app.h"
#include "support/fakes.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

// A window on a controller whose port list is fixed and whose line is never
// opened here; the tests with a deck on the line are in panel_line_test.cpp.
class WindowTest : public ::testing::Test {
protected:
    explicit WindowTest(std::vector<std::optional<std::string>> ports = {"/dev/ttyUSB0",
                                                                         "/dev/ttyDeck"})
        : m_ports(std::move(ports)) {}

    void SetUp() override {
        qtApp();
        rig = std::make_unique<ControllerOnFakes<Syscalls>>(m_ports);
        window = std::make_unique<DeckhandWindow>(rig->controller);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        window.reset();
        rig.reset();
    }

    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    std::string text(const char* field) { return child<QLineEdit>(field)->text().toStdString(); }

    std::vector<std::optional<std::string>> m_ports;
    // The window connects its own panel in place of the rig's.
    std::unique_ptr<ControllerOnFakes<Syscalls>> rig;
    std::unique_ptr<DeckhandWindow> window;
};

const char* const kCommandControls[] = {"commandPopup", "stopButton",    "playButton",
                                        "rewindButton", "fastfwdButton", "autoStatusButton"};
const char* const kTransportButtons[] = {"stopButton", "playButton", "rewindButton",
                                         "fastfwdButton"};

TEST_F(WindowTest, EveryControlIsInTheInterfaceFileWithItsKind) {
    const std::pair<const char*, const char*> controls[] = {
        {"serialPortsPopup", "QComboBox"},
        {"portOpenButton", "QPushButton"},
        {"serialPortsBox", "QGroupBox"},
        {"xmtStatus", "QLineEdit"},
        {"rcvStatus", "QLineEdit"},
        {"roundTripTime", "QLineEdit"},
        {"portStatus", "QLineEdit"},
        {"tcStatus", "QLineEdit"},
        {"commandPopup", "QComboBox"},
        {"stopButton", "deckhand::LampButton"},
        {"playButton", "deckhand::LampButton"},
        {"rewindButton", "deckhand::LampButton"},
        {"fastfwdButton", "deckhand::LampButton"},
        {"autoStatusButton", "QCheckBox"},
    };
    for (const auto& [name, kind] : controls) {
        QWidget* widget = child<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_TRUE(widget->inherits(kind))
            << name << " is a " << widget->metaObject()->className();
    }
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Deckhand"));
}

TEST_F(WindowTest, PanelAdaptsEveryControlOfTheWindow) {
    QtPanel& p = window->panel();
    const std::pair<QWidget*, const char*> adapted[] = {
        {p.widgets().serialPortsPopup, "serialPortsPopup"},
        {p.widgets().portOpenButton, "portOpenButton"},
        {p.widgets().xmtStatus, "xmtStatus"},
        {p.widgets().rcvStatus, "rcvStatus"},
        {p.widgets().roundTripTime, "roundTripTime"},
        {p.widgets().portStatus, "portStatus"},
        {p.widgets().tcStatus, "tcStatus"},
        {p.widgets().commandPopup, "commandPopup"},
        {p.widgets().stopButton, "stopButton"},
        {p.widgets().playButton, "playButton"},
        {p.widgets().rewindButton, "rewindButton"},
        {p.widgets().fastfwdButton, "fastfwdButton"},
        {p.widgets().autoStatusButton, "autoStatusButton"}};
    for (const auto& [widget, name] : adapted)
        EXPECT_EQ(widget, child<QWidget>(name)) << name;

    const std::pair<PanelText, const char*> fields[] = {{PanelText::Xmit, "xmtStatus"},
                                                        {PanelText::Receive, "rcvStatus"},
                                                        {PanelText::RoundTrip, "roundTripTime"},
                                                        {PanelText::PortStatus, "portStatus"},
                                                        {PanelText::Timecode, "tcStatus"}};
    for (const auto& [field, name] : fields) {
        p.setText(field, name);
        EXPECT_EQ(text(name), name);
    }
}

TEST_F(WindowTest, TextFieldsAreReadOnlyAndHexFieldsMonospaced) {
    for (const char* name : {"xmtStatus", "rcvStatus", "roundTripTime", "portStatus", "tcStatus"})
        EXPECT_TRUE(child<QLineEdit>(name)->isReadOnly()) << name;
    // Every character as wide as any other, so that columns of bytes line up.
    for (const char* name : {"xmtStatus", "rcvStatus", "tcStatus"}) {
        const QFontMetrics metrics(child<QLineEdit>(name)->font());
        const int width = metrics.horizontalAdvance(u'0');
        for (QChar c : QStringLiteral("1ifWx: -"))
            EXPECT_EQ(metrics.horizontalAdvance(c), width) << name << " '" << c.toLatin1() << "'";
    }
    EXPECT_GT(child<QLineEdit>("tcStatus")->font().pointSizeF(),
              child<QLineEdit>("xmtStatus")->font().pointSizeF() * 1.5);
}

TEST_F(WindowTest, TabOrderFollowsThePanelFromTopToBottom) {
    const std::vector<std::string> expected = {
        "serialPortsPopup", "portOpenButton", "xmtStatus",       "rcvStatus",  "roundTripTime",
        "portStatus",       "tcStatus",       "rewindButton",    "stopButton", "playButton",
        "fastfwdButton",    "commandPopup",   "autoStatusButton"};
    std::vector<std::string> order;
    QWidget* start = child<QWidget>("serialPortsPopup");
    QWidget* widget = start;
    do {
        const std::string name = widget->objectName().toStdString();
        if ((widget->focusPolicy() & Qt::TabFocus) &&
            std::find(expected.begin(), expected.end(), name) != expected.end())
            order.push_back(name);
        widget = widget->nextInFocusChain();
    } while (widget != start);
    EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, CommandPopUpOffersTheSendableCommandsByIndex) {
    auto* popup = child<QComboBox>("commandPopup");
    std::vector<int> tags;
    QStringList titles;
    for (int i = 0; i < popup->count(); ++i) {
        tags.push_back(popup->itemData(i).toInt());
        titles << popup->itemText(i);
    }
    // The hand-sent commands, in this order, then whatever rows the catalogue
    // adds after them with a title.
    std::vector<int> expected = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int index = 13; index < kCommandCount; ++index)
        if (!kCommands[static_cast<size_t>(index)].popupTitle.empty()) expected.push_back(index);
    EXPECT_EQ(tags, expected);
    titles.removeDuplicates();
    EXPECT_EQ(titles.size(), popup->count());
    EXPECT_FALSE(titles.contains(QString()));
    EXPECT_EQ(window->panel().selectedCommand(), 0);
}

TEST_F(WindowTest, TransportButtonsSendTheirCommandsAndShowTheirLamps) {
    const std::tuple<Transport, const char*, int> buttons[] = {
        {Transport::Stop, "stopButton", 3},
        {Transport::Play, "playButton", 4},
        {Transport::Rewind, "rewindButton", 8},
        {Transport::FastFwd, "fastfwdButton", 7}};
    for (const auto& [transport, name, index] : buttons) {
        EXPECT_EQ(transportCommand(transport), index) << name;
        for (bool on : {true, false}) {
            window->panel().setLamp(transport, on);
            EXPECT_EQ(child<LampButton>(name)->isChecked(), on) << name;
        }
    }
}

TEST_F(WindowTest, StartsWithPortsListedAndCommandControlsDisabled) {
    auto* ports = child<QComboBox>("serialPortsPopup");
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), QStringLiteral("USB0"));
    EXPECT_EQ(ports->itemText(1), QStringLiteral("Deck"));
    EXPECT_EQ(ports->itemData(1).toInt(), 1);
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_TRUE(ports->isEnabled());
    EXPECT_TRUE(child<QPushButton>("portOpenButton")->isEnabled());

    for (const char* name : kCommandControls)
        EXPECT_FALSE(child<QWidget>(name)->isEnabled()) << name;
    for (const char* name : kTransportButtons) {
        EXPECT_FALSE(child<LampButton>(name)->isChecked()) << name;
        EXPECT_FALSE(child<LampButton>(name)->styleSheet().isEmpty()) << name << " is no lamp";
    }
    EXPECT_FALSE(child<QCheckBox>("autoStatusButton")->isChecked());
    EXPECT_EQ(text("tcStatus"), "--:--:--:--");
}

TEST_F(WindowTest, DisabledTransportButtonSendsNothing) {
    QTest::mouseClick(child<LampButton>("playButton"), Qt::LeftButton);
    EXPECT_EQ(text("xmtStatus"), "");
    EXPECT_FALSE(child<LampButton>("playButton")->isChecked());
}

// A command that arrives with no line open, as the controls would send it if
// they were enabled.
TEST_F(WindowTest, TransportButtonWithNoLineOpenLightsItselfAndReportsThePort) {
    for (const char* name : kTransportButtons) {
        SCOPED_TRACE(name);
        auto* button = child<LampButton>(name);
        button->setEnabled(true);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(text("xmtStatus"), "Serial port not open!");
        EXPECT_EQ(text("rcvStatus"), "Serial port not open!");
        EXPECT_EQ(text("roundTripTime"), "--");
        for (const char* other : kTransportButtons)
            EXPECT_EQ(child<LampButton>(other)->isChecked(), other == name) << other;
    }
}

TEST_F(WindowTest, PopUpCommandWithNoLineOpenLeavesTheLamps) {
    auto* play = child<LampButton>("playButton");
    play->setEnabled(true);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(play->isChecked());

    auto* popup = child<QComboBox>("commandPopup");
    popup->setEnabled(true);
    popup->setCurrentIndex(popup->findData(9));
    emit popup->activated(popup->currentIndex());
    EXPECT_EQ(text("xmtStatus"), "Serial port not open!");
    EXPECT_TRUE(play->isChecked());
}

// On a closed pop-up the wheel and the stepping keys must not choose: one
// step would send Record or Eject, or close the line.
TEST_F(WindowTest, AClosedPopUpChoosesNothingByWheelOrKeys) {
    struct Gesture {
        const char* name;
        std::function<void(QComboBox*)> apply;
        bool opensList;
    };
    const Gesture gestures[] = {
        {"wheel down",
         [](QComboBox* p) {
             QWheelEvent wheel(QPointF(5, 5), p->mapToGlobal(QPointF(5, 5)), QPoint(),
                               QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(p, &wheel);
         },
         false},
        {"down", [](QComboBox* p) { QTest::keyClick(p, Qt::Key_Down); }, true},
        {"up", [](QComboBox* p) { QTest::keyClick(p, Qt::Key_Up); }, true},
        {"end", [](QComboBox* p) { QTest::keyClick(p, Qt::Key_End); }, true},
        {"page down", [](QComboBox* p) { QTest::keyClick(p, Qt::Key_PageDown); }, true},
        {"type-ahead", [](QComboBox* p) { QTest::keyClick(p, Qt::Key_R); }, true},
    };
    for (const char* name : {"commandPopup", "serialPortsPopup"}) {
        auto* popup = child<QComboBox>(name);
        popup->setEnabled(true);
        for (const Gesture& gesture : gestures) {
            SCOPED_TRACE(std::string(name) + ", " + gesture.name);
            popup->setCurrentIndex(1);
            popup->setFocus();
            gesture.apply(popup);
            EXPECT_EQ(popup->currentIndex(), 1);
            EXPECT_EQ(popup->view()->isVisible(), gesture.opensList);
            popup->hidePopup();
        }
    }
    EXPECT_EQ(text("xmtStatus"), "") << "a command was sent";
    EXPECT_EQ(rig->controller.currentPortIndex(), 0) << "a port was chosen";
}

TEST_F(WindowTest, APickFromTheOpenListIsAChoice) {
    auto* popup = child<QComboBox>("commandPopup");
    popup->setEnabled(true);
    popup->setCurrentIndex(0);
    popup->setFocus();
    QTest::keyClick(popup, Qt::Key_Down);
    ASSERT_TRUE(popup->view()->isVisible());
    QTest::keyClick(popup->view(), Qt::Key_Down);
    QTest::keyClick(popup->view(), Qt::Key_Return);
    EXPECT_EQ(popup->currentData().toInt(), 3);
    EXPECT_EQ(text("xmtStatus"), "Serial port not open!");
}

TEST_F(WindowTest, MenuItemsAreValidatedBeforeTheMenuShows) {
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuFile"));
    ASSERT_NE(menu, nullptr);
    QAction* open = window->findChild<QAction*>(QStringLiteral("actionOpenPort"));
    ASSERT_NE(open, nullptr);
    open->setEnabled(false);
    menu->popup(window->geometry().center());
    EXPECT_TRUE(open->isEnabled());
    menu->hide();
}

TEST_F(WindowTest, HelpAboutShowsVersionLicenceAndAddress) {
    const QString text = DeckhandWindow::aboutText();
    for (const char* part : {"Deckhand 0.", "MIT", "https://github.com/deckhand-vtr/deckhand"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part;

    QAction* about = window->findChild<QAction*>(QStringLiteral("actionAbout"));
    ASSERT_NE(about, nullptr);
    about->trigger();
    auto* box = window->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), text);
    box->close();
}

TEST_F(WindowTest, QuitShortcutAndCloseEndTheWindow) {
    QAction* quit = window->findChild<QAction*>(QStringLiteral("actionQuit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->trigger();
    EXPECT_FALSE(window->isVisible());

    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

class WindowWithoutPorts : public WindowTest {
protected:
    WindowWithoutPorts() : WindowTest({}) {}
};

TEST_F(WindowWithoutPorts, PortControlsAreDisabled) {
    EXPECT_EQ(child<QComboBox>("serialPortsPopup")->count(), 0);
    EXPECT_FALSE(child<QComboBox>("serialPortsPopup")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("portOpenButton")->isEnabled());
}

TEST_F(WindowTest, FitsASmallScreen) {
    // Every dock shown, the window can still be made as small as a
    // 1024 x 768 screen; and it starts no larger than its screen allows.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(smallest.width(), 1024);
    EXPECT_LE(smallest.height(), 768);
    const QSize room = window->screen()->availableGeometry().size();
    EXPECT_LE(window->width(), std::max(room.width(), smallest.width()));
    EXPECT_LE(window->height(), std::max(room.height(), smallest.height()));
    EXPECT_TRUE(window->exchangeLogDock()->isVisible());
    EXPECT_TRUE(window->statusBitsDock()->isVisible());
}

} // namespace
} // namespace deckhand::test

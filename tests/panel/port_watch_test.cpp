// SPDX-License-Identifier: MIT
// The window as ports come and go: File > Rescan Ports (F5) bringing in an
// emulated deck's pseudo-terminal, the port monitor's descriptor in the event
// loop, and the port items' tooltips and titles.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "qt_test_app.h"
#include "support/deck_on_pty.h"
#include "support/fake_port_monitor.h"
#include "support/fakes.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using Paths = std::vector<std::optional<std::string>>;

// A window whose listing finds one port that is no deck; the emulated deck's
// pseudo-terminal is there to be found later.
class PortWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        ASSERT_TRUE(deck.ok());
        ASSERT_TRUE(monitor.ok());
        // The window starts with the one port that is no deck, so each test decides when the
        // deck's path enters the listing.
        rig = std::make_unique<ControllerOnFakes<Syscalls>>(Paths{kNoDeck});
        // The deck answers over a real pseudo-terminal, so the controller's clock has to run in
        // real time as well.
        rig->clock.real = true;
        window = std::make_unique<DeckhandWindow>(rig->controller);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ports = window->findChild<QComboBox*>(QStringLiteral("serialPortsPopup"));
        openButton = window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
        ASSERT_NE(ports, nullptr);
        ASSERT_NE(openButton, nullptr);
    }

    void TearDown() override {
        // The controller shuts down while the window built on it still exists; then the window
        // goes, and the rig that owns the controller goes last.
        rig->controller.shutDown();
        window.reset();
        rig.reset();
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        t.reserve(static_cast<size_t>(ports->count()));
        for (int i = 0; i < ports->count(); ++i)
            t.push_back(ports->itemText(i).toStdString());
        return t;
    }
    std::string toolTip(int item) const {
        return ports->itemData(item, Qt::ToolTipRole).toString().toStdString();
    }
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the signal
    // is sent by hand after the index is set.
    void choose(int item) {
        ports->setCurrentIndex(item);
        emit ports->activated(item);
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    std::string statusBar() const { return window->statusBar()->currentMessage().toStdString(); }
    // The title expected for the deck's port is what follows the last slash: /dev/pts/3 gives "3".
    // A tty name is cut further, as kNoDeck, listed as "S97", shows.
    std::string deckTitle() const {
        const std::string& path = deck.path();
        return path.substr(path.rfind('/') + 1); // /dev/pts/N: too short to lose "tty"
    }

    static constexpr const char* kNoDeck = "/dev/ttyS97";
    // The deck and the monitor are plain members, so they exist before SetUp() and outlive the
    // window and the rig, which TearDown() destroys.
    DeckOnPty deck;
    FakePortMonitor monitor;
    std::unique_ptr<ControllerOnFakes<Syscalls>> rig;
    std::unique_ptr<DeckhandWindow> window;
    QComboBox* ports = nullptr;
    QPushButton* openButton = nullptr;
};

TEST_F(PortWatchTest, RescanPortsFollowsOpenPortInTheFileMenuWithF5) {
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuFile"));
    ASSERT_NE(menu, nullptr);
    auto* rescan = window->findChild<QAction*>(QStringLiteral("actionRescanPorts"));
    ASSERT_NE(rescan, nullptr);
    const QList<QAction*> items = menu->actions();
    const qsizetype open = items.indexOf(window->findChild<QAction*>("actionOpenPort"));
    // indexOf() gives -1 for an action that is not in the menu. This check and the next keep
    // items[open + 1] within the list.
    ASSERT_GE(open, 0);
    ASSERT_LT(open + 1, items.size());
    EXPECT_EQ(items[open + 1], rescan);
    EXPECT_EQ(rescan->text(), QStringLiteral("&Rescan Ports"));
    EXPECT_EQ(rescan->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_TRUE(rescan->isEnabled());
}

TEST_F(PortWatchTest, F5BringsInANewPortKeepsTheChoiceAndTheNewPortWorks) {
    ASSERT_EQ(titles(), std::vector<std::string>{"S97"});
    // A new listing changes nothing until a rescan reads it. The deck comes first here, which
    // moves the chosen S97 from index 0 to 1 and shows that the choice follows the port and not
    // the position.
    rig->finder.paths = {deck.path(), kNoDeck};

    QTest::keyClick(window.get(), Qt::Key_F5);

    ASSERT_EQ(titles(), (std::vector<std::string>{deckTitle(), "S97"}));
    EXPECT_EQ(ports->currentIndex(), 1); // still the port that was chosen
    EXPECT_EQ(toolTip(0), deck.path());
    EXPECT_EQ(toolTip(1), kNoDeck);

    choose(0);
    click(openButton);
    ASSERT_EQ(openButton->text(), QStringLiteral("Close"));
    const int fd = rig->controller.fileDescriptor();
    // Whatever the deck received while the line opened is dropped, so the command waited for below
    // comes after the click on Play.
    deck.clearTrace();
    click(window->findChild<QPushButton*>(QStringLiteral("playButton")));
    EXPECT_TRUE(deck.waitForCommands(1));

    // A rescan that finds the deck's port gone never touches the open line.
    rig->finder.paths = {kNoDeck};
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_EQ(rig->controller.fileDescriptor(), fd);
    EXPECT_EQ(openButton->text(), QStringLiteral("Close"));
    // The open port is no longer in the listing but keeps its item, now behind the ports that were
    // found. The selection moves with it from index 0 to 1.
    EXPECT_EQ(titles(), (std::vector<std::string>{"S97", deckTitle()}));
    EXPECT_EQ(ports->currentIndex(), 1);
}

TEST_F(PortWatchTest, TheMonitorsNewsReachesTheControllerThroughTheEventLoop) {
    window->watchPorts(monitor);
    // The listing is changed before the announcement, since the titles expected below are those of
    // the finder's paths.
    rig->finder.paths = {kNoDeck, deck.path()};

    monitor.announce({{PortChange::Added, deck.path()}});
    // The announcement is picked up through the monitor's descriptor, so nothing changes until the
    // event loop runs.
    ASSERT_TRUE(runEventsUntil([&] { return ports->count() == 2; }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"S97", deckTitle()}));
    EXPECT_EQ(ports->currentIndex(), 0);

    choose(1);
    click(openButton);
    ASSERT_EQ(openButton->text(), QStringLiteral("Close"));

    rig->finder.paths = {kNoDeck};
    // Unlike a rescan that merely misses the port, a Removed notice for the open port closes the
    // line, turns the button back to "Open" and drops the item.
    monitor.announce({{PortChange::Removed, deck.path()}});
    ASSERT_TRUE(runEventsUntil([&] { return openButton->text() == QStringLiteral("Open"); }));
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
    EXPECT_EQ(statusBar(), "Line lost: " + deck.path() + " - No such device (device unplugged?)");
    EXPECT_EQ(titles(), std::vector<std::string>{"S97"});
    // Each wake-up was taken once; the descriptor is quiet again.
    QTest::qWait(20);
    EXPECT_EQ(monitor.receives, 2);
}

TEST_F(PortWatchTest, ItemsCarryTheirDeviceInATooltipAndNeverAnEmptyTitle) {
    rig->finder.paths = {"/dev/abc", "/dev/ttyUSB0"};
    // Only the second port has details. The first must do with its path as the tooltip, while the
    // second adds a line for each detail.
    rig->finder.described = {PortInfo{"/dev/ttyUSB0", "FTDI", "FT232R_USB_UART", "A10KXYZ1"}};

    window->findChild<QAction*>(QStringLiteral("actionRescanPorts"))->trigger();

    EXPECT_EQ(titles(), (std::vector<std::string>{"abc", "USB0"}));
    EXPECT_EQ(toolTip(0), "/dev/abc");
    EXPECT_EQ(toolTip(1),
              "/dev/ttyUSB0\nVendor: FTDI\nModel: FT232R_USB_UART\nSerial number: A10KXYZ1");
    // The item the operator sees as "abc" is the one the controller opens.
    choose(0);
    // The item's position and the controller's port index must agree, or the operator would open a
    // different port from the one shown.
    EXPECT_EQ(rig->controller.currentPortIndex(), 0);
    EXPECT_EQ((*rig->controller.portNames())[0], "/dev/abc");
}

} // namespace
} // namespace deckhand::test

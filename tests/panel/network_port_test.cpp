// SPDX-License-Identifier: MIT
// File > Add Network Port…: the dialog's checks, the port added to the
// pop-up and chosen, and the window's words when the port cannot be opened.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/network_port_dialog.h"
#include "qt_test_app.h"
#include "serial/network_syscalls.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"
#include "support/ser2net.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace deckhand::test {
namespace {

// Follows a network port from the text typed for it to an open line. A table of cases drives the
// dialog alone, with no window, and compares the name it builds or the reason it gives. The
// fixture then works a whole window from the File menu, so that what is typed reaches the
// controller's port list, the pop-up and the status bar. Its tests click Open straight after
// adding a port, and so count on the added port being the chosen one.
struct DialogCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* host;
    const char* port;
    // Used as an index into the dialog's combo box, so it depends on the order of the items there.
    int kind;             // 0 raw, 1 RFC 2217
    const char* portName; // empty when Add stays disabled
    const char* problem;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of DialogCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkPortDialogCases : public ::testing::TestWithParam<DialogCase> {};

TEST_P(NetworkPortDialogCases, AddIsOfferedOnlyForAHostAndAPort) {
    const DialogCase& c = GetParam();
    qtApp();
    NetworkPortDialog dialog;
    // setText() emits textChanged() but not textEdited(), so a dialog that checked its fields only
    // on the latter would leave the button as it was.
    dialog.findChild<QLineEdit*>(QStringLiteral("networkHost"))->setText(QString::fromUtf8(c.host));
    dialog.findChild<QLineEdit*>(QStringLiteral("networkPort"))->setText(QString::fromUtf8(c.port));
    dialog.findChild<QComboBox*>(QStringLiteral("networkKind"))->setCurrentIndex(c.kind);
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("networkAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(dialog.portName(), c.portName);
    // A case expects either a name or a disabled button: port "0" gives an empty name, so Add must
    // be off.
    EXPECT_EQ(add->isEnabled(), !std::string(c.portName).empty());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("networkProblem"))->text().toStdString(),
              c.problem);
}

// A refused case has one bad field, so the table does not settle which problem is named first when
// both are bad. An IPv6 host gets brackets because its own colons would run into the port's: "::1"
// and "4001" give "[::1]:4001".
INSTANTIATE_TEST_SUITE_P(
    Fields, NetworkPortDialogCases,
    ::testing::Values(
        DialogCase{"Raw", "127.0.0.1", "4001", 0, "tcp://127.0.0.1:4001", ""},
        DialogCase{"Rfc2217", "deck-room", "2217", 1, "rfc2217://deck-room:2217", ""},
        DialogCase{"Ipv6InBrackets", "::1", "4001", 1, "rfc2217://[::1]:4001", ""},
        DialogCase{"SpacesTrimmed", " deck ", " 7 ", 0, "tcp://deck:7", ""},
        DialogCase{"NoHost", "", "4001", 0, "", "the host is empty"},
        DialogCase{"NoPort", "deck", "", 0, "", "the port must be a number from 1 to 65535"},
        DialogCase{"PortZero", "deck", "0", 0, "", "the port must be a number from 1 to 65535"},
        DialogCase{"SlashInHost", "deck/1", "4001", 0, "",
                   "the host may not hold spaces, slashes, brackets or @"}),
    [](const auto& info) { return std::string(info.param.name); });

class AddNetworkPortTest : public ::testing::Test, public ShownWindow<NetworkSyscalls> {
protected:
    void SetUp() override {
        qtApp();
        // A failed ASSERT inside showWindow() returns only from there; the wrapper stops SetUp()
        // as well. The one serial port takes index 0, which leaves index 1 to the first network
        // port added.
        ASSERT_NO_FATAL_FAILURE(showWindow({"/dev/ttyUSB0"}));
    }
    void TearDown() override { closeWindow(); }

    // Chooses the menu item, fills the dialog and clicks Add.
    void addThroughTheMenu(const std::string& host, const std::string& port, int kind) {
        QAction* action = window->findChild<QAction*>(QStringLiteral("actionAddNetworkPort"));
        ASSERT_NE(action, nullptr);
        // This must return with the dialog still open: a dialog run by exec() would hold the test
        // here, before anything is typed.
        action->trigger();
        auto* dialog = window->findChild<NetworkPortDialog*>(QStringLiteral("networkPortDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("networkHost")),
                         QString::fromStdString(host));
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("networkPort")),
                         QString::fromStdString(port));
        dialog->findChild<QComboBox*>(QStringLiteral("networkKind"))->setCurrentIndex(kind);
        auto* add = dialog->findChild<QPushButton*>(QStringLiteral("networkAdd"));
        // A disabled button ignores the click, so fields the dialog refuses leave it open and the
        // wait below fails.
        QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
        // The dialog deletes itself once it has closed.
        EXPECT_TRUE(runEventsUntil([&] {
            // Waits until the dialog is gone, not merely hidden, because a second call in the same
            // test looks it up by the same name and must not find the old one.
            return window->findChild<NetworkPortDialog*>(QStringLiteral("networkPortDialog")) ==
                   nullptr;
        }));
    }

    std::string statusMessage() { return window->statusBar()->currentMessage().toStdString(); }
    QComboBox* ports() { return window->findChild<QComboBox*>(QStringLiteral("serialPortsPopup")); }
};

TEST_F(AddNetworkPortTest, TheMenuItemSitsUnderOpenAndAddsThePortOnce) {
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuFile"));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    const qsizetype open =
        items.indexOf(window->findChild<QAction*>(QStringLiteral("actionOpenPort")));
    ASSERT_GE(open, 0);
    // With the port items, after Open: no separator between them.
    const qsizetype add =
        items.indexOf(window->findChild<QAction*>(QStringLiteral("actionAddNetworkPort")));
    // indexOf() gives -1 for a missing item, and since open is at least 0 this also proves that
    // the item was found.
    ASSERT_GT(add, open);
    for (qsizetype i = open + 1; i < add; ++i)
        EXPECT_FALSE(items[i]->isSeparator()) << "separator at " << i;
    EXPECT_EQ(items[add]->text(), QStringLiteral("Add &Network Port…"));

    addThroughTheMenu("127.0.0.1", "4001", 1);
    const std::vector<std::string> expected = {"/dev/ttyUSB0", "rfc2217://127.0.0.1:4001"};
    ASSERT_NE(rig->controller.portNames(), nullptr);
    EXPECT_EQ(*rig->controller.portNames(), expected);
    EXPECT_EQ(rig->controller.currentPortIndex(), 1);
    EXPECT_EQ(ports()->count(), 2);
    EXPECT_EQ(ports()->currentText(), QStringLiteral("rfc2217://127.0.0.1:4001"));
    EXPECT_TRUE(ports()->isEnabled());

    // The same port again is chosen, not listed twice.
    rig->controller.choosePort(0);
    // Port 0 was chosen just before, so index 1 below shows that adding a known port moves the
    // choice back to it.
    addThroughTheMenu("127.0.0.1", "4001", 1);
    EXPECT_EQ(*rig->controller.portNames(), expected);
    EXPECT_EQ(rig->controller.currentPortIndex(), 1);
    EXPECT_EQ(ports()->count(), 2);
}

TEST_F(AddNetworkPortTest, ARefusedConnectionIsSaidInTheStatusBarAndTheLog) {
    const std::string port = std::to_string(freeLoopbackPort());
    addThroughTheMenu("127.0.0.1", port, 0);
    // Drops what was logged while the port was added, because the whole log is compared below and
    // must hold the one line from the failed open.
    rig->diagnostics.logLines.clear();
    auto* open = window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());

    const std::string url = "tcp://127.0.0.1:" + port;
    const std::string reason = "connection refused by 127.0.0.1:" + port;
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
    EXPECT_EQ(statusMessage(), "Cannot open " + url + " - " + reason);
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("portStatus"))->text().toStdString(),
              "Network port error");
    EXPECT_EQ(rig->diagnostics.logLines, std::vector<std::string>{"Error opening network port " +
                                                                  url + " - " + reason + ".\n"});
}

TEST_F(AddNetworkPortTest, ADeckBehindSer2netOpensAndAnswersAndClearsTheMessage) {
    // Checked before the deck and the server are made, so a machine without the program skips the
    // test with nothing started.
    if (Ser2net::program().empty())
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    // Declared after the deck and so destroyed before it: the server never outlives the terminal
    // it serves. Its mode has to match kind 1, chosen below.
    Ser2net server(deck.path(), Ser2net::Mode::Rfc2217);
    ASSERT_TRUE(server.ok()) << server.error();
    auto* open = window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
    // A port that refused first, so that its message stands in the status bar.
    addThroughTheMenu("127.0.0.1", std::to_string(freeLoopbackPort()), 0);
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    // Without a message standing here, the empty status bar expected after the second open would
    // prove nothing.
    ASSERT_NE(statusMessage(), "");

    addThroughTheMenu("127.0.0.1", std::to_string(server.port()), 1);
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    ASSERT_GE(rig->controller.fileDescriptor(), 0) << statusMessage();
    EXPECT_EQ(statusMessage(), "");
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
    rig->settle();
    // The last byte is the sum of those before it: 0x10 + 0x01 = 0x11.
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("rcvStatus"))->text().toStdString(),
              "0x10  01  11    (Ack)");
    // Closes the line while the server and the deck behind it still exist; both go when the test
    // returns.
    rig->controller.shutDown();
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
}

} // namespace
} // namespace deckhand::test

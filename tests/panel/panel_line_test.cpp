// SPDX-License-Identifier: MIT
// The window driving an emulated deck on a pseudo-terminal, as the operator would.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/lamp_button.h"
#include "panel/send_panel.h"
#include "protocol/catalogue.h"
#include "protocol/reply_reading.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace deckhand::test {
namespace {

// Works the window as an operator would and checks both ends of the line: the bytes an emulated
// deck received and the words the window shows. Clicks and pop-up choices run the exchange to its
// end, so the fields can be read straight after. The deck keeps a trace of commands, and
// received() expects exactly one there and then empties it, so a test has to take each command
// before it causes the next. The later fixtures build on the first, adding the hex entry, a
// scripted answer to the confirmation and settings of their own.
std::vector<uint8_t> bytesOf(Bytes message) {
    return {message.begin(), message.end()};
}

// The operator at the window, with an emulated deck on the first port. The
// deck's pseudo-terminal is offered under a name of its own, as a real port
// would be, so that its title in the pop-up is known.
class PanelLineTest : public ::testing::Test, public ShownWindow<Syscalls> {
protected:
    void SetUp() override {
        qtApp();
        ASSERT_TRUE(deck.ok());
        // Needs the path of a deck that is already running, which is why it is made here and not
        // with the fixture.
        links = std::make_unique<DeckLinkDir>(deck.path());
        ASSERT_TRUE(links->ok());
        linkDir = links->dir();
        // The window connects its own panel in place of the rig's.
        ASSERT_NO_FATAL_FAILURE(showWindow({links->deckLink(), links->goneLink()}));
    }

    void TearDown() override {
        // The window belongs to a base class, which is destroyed after this class's members.
        // Closing it here keeps it from outliving the links and the deck.
        closeWindow();
        links.reset();
    }

    template <typename T> T* child(const char* name) {
        // Gives null when the window has no T of that name; most callers use the result unchecked,
        // so a renamed widget has to be renamed here too.
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    std::string text(const char* field) { return child<QLineEdit>(field)->text().toStdString(); }
    LampButton* lamp(const char* name) { return child<LampButton>(name); }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        rig->settle(); // the exchange a click starts, to its end
    }

    // The ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop when the line does not open.
    void openLine() {
        click(child<QPushButton>("portOpenButton"));
        ASSERT_EQ(child<QPushButton>("portOpenButton")->text(), QStringLiteral("Close"))
            << text("portStatus");
        // Whatever was sent while opening is dropped, so that received() counts only the test's
        // own commands.
        deck.clearTrace();
    }

    // The operator picks the command pop-up's item carrying `tag`.
    void chooseCommand(int tag) {
        auto* popup = child<QComboBox>("commandPopup");
        // Looked up by tag and not by position, so the order of the pop-up's items does not matter
        // to the tests.
        const int index = popup->findData(tag);
        ASSERT_GE(index, 0) << tag;
        popup->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user, so the signal is sent by hand.
        emit popup->activated(index);
        rig->settle();
    }

    // The one command the deck received since the last clearTrace().
    std::vector<uint8_t> received() {
        // Waits for the first command, then the size check catches a second one. A timeout is
        // recorded as a failure but does not stop the test, hence the guard against an empty trace
        // in the return.
        EXPECT_TRUE(deck.waitForCommands(1));
        const auto trace = deck.trace();
        EXPECT_EQ(trace.size(), 1u);
        deck.clearTrace();
        return trace.empty() ? std::vector<uint8_t>{} : trace.front().bytes;
    }

    // True when all the controls are in the given state. The two calls are not opposites: with
    // some controls on and some off, both (true) and (false) return false.
    bool commandControlsEnabled(bool enabled) {
        for (const char* name : {"commandPopup", "stopButton", "playButton", "rewindButton",
                                 "fastfwdButton", "autoStatusButton"})
            if (child<QWidget>(name)->isEnabled() != enabled) return false;
        return true;
    }

    DeckOnPty deck;
    std::unique_ptr<DeckLinkDir> links;
    std::string linkDir;
};

const char* const kTransportButtons[] = {"stopButton", "playButton", "rewindButton",
                                         "fastfwdButton"};

TEST_F(PanelLineTest, PortPopUpShowsThePortsTitles) {
    auto* ports = child<QComboBox>("serialPortsPopup");
    // The order is the one given to showWindow(): the deck at 0 and the port that cannot be opened
    // at 1. The test that changes ports relies on it.
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), QStringLiteral("Deck"));
    EXPECT_EQ(ports->itemText(1), QStringLiteral("Gone"));
}

TEST_F(PanelLineTest, OpenButtonOpensAndClosesTheLine) {
    auto* open = child<QPushButton>("portOpenButton");
    click(open);
    EXPECT_EQ(open->text(), QStringLiteral("Close"));
    // A descriptor of 0 or more means the line is open; -1 means closed.
    EXPECT_GE(rig->controller.fileDescriptor(), 0);
    EXPECT_TRUE(commandControlsEnabled(true));
    EXPECT_EQ(text("portStatus"), "");

    click(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
    EXPECT_TRUE(commandControlsEnabled(false));
}

TEST_F(PanelLineTest, FileMenuOpensAndClosesTheLine) {
    QAction* action = window->findChild<QAction*>(QStringLiteral("actionOpenPort"));
    ASSERT_NE(action, nullptr);
    // Nothing runs the event loop before the label is read, so opening and closing must be
    // complete when trigger() returns.
    action->trigger();
    EXPECT_EQ(child<QPushButton>("portOpenButton")->text(), QStringLiteral("Close"));
    action->trigger();
    EXPECT_EQ(child<QPushButton>("portOpenButton")->text(), QStringLiteral("Open"));
}

TEST_F(PanelLineTest, TransportButtonsSendTheirCommandsAndLightThemselves) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    const std::pair<const char*, Bytes> buttons[] = {{"stopButton", Bytes(kStopMsg)},
                                                     {"playButton", Bytes(kPlayMsg)},
                                                     {"rewindButton", Bytes(kRewindMsg)},
                                                     {"fastfwdButton", Bytes(kFastFwdMsg)}};
    for (const auto& [name, message] : buttons) {
        SCOPED_TRACE(name);
        click(lamp(name));
        EXPECT_EQ(received(), bytesOf(message));
        EXPECT_EQ(text("xmtStatus"), hexText(message));
        EXPECT_EQ(text("rcvStatus"), "0x10  01  11    (Ack)");
        // Allows padding in front and wants exactly two decimals: "  3.25 msec" matches, the "--"
        // of an unmeasured trip does not.
        EXPECT_TRUE(QString::fromStdString(text("roundTripTime"))
                        .contains(QRegularExpression(QStringLiteral("^ *\\d+\\.\\d\\d msec$"))))
            << text("roundTripTime");
        for (const char* other : kTransportButtons)
            EXPECT_EQ(lamp(other)->isChecked(), other == name) << other;
    }
}

TEST_F(PanelLineTest, CommandPopUpSendsTheChosenCommand) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    // How each reply starts: the deck's acknowledge, model, time data or status.
    const std::string ack = "0x10  01  11    (Ack)";
    // Keyed by the pop-up's tag; tags 1 and 2 are not tried here. Only the start of a reply is
    // listed where the rest can vary. The first is complete: the deck's type 0x2001 travels as 20
    // 01, and 12 + 11 + 20 + 01 = 44 in hex is its checksum.
    const std::map<int, std::string> replies = {{0, "0x12  11  20  01  44  "},
                                                {3, ack},
                                                {4, ack},
                                                {5, ack},
                                                {6, ack},
                                                {7, ack},
                                                {8, ack},
                                                {9, "0x74  04  "},
                                                {10, "0x74  06  "},
                                                {11, "0x79  20  "},
                                                {12, "0x7a  20  "}};
    auto* popup = child<QComboBox>("commandPopup");
    for (const auto& [tag, expected] : replies) {
        ASSERT_GE(popup->findData(tag), 0) << tag;
        SCOPED_TRACE(popup->itemText(popup->findData(tag)).toStdString());
        // Several commands in a row get the same acknowledge, so a reply left over from the one
        // before would pass for the new one.
        child<QLineEdit>("rcvStatus")->clear();
        ASSERT_NO_FATAL_FAILURE(chooseCommand(tag));
        // The tag is also the command's index in kCommands, so the two numberings must stay in
        // step.
        EXPECT_EQ(received(), bytesOf(kCommands[tag].message));
        EXPECT_EQ(text("xmtStatus"), hexText(kCommands[tag].message));
        // substr() copes with a text shorter than asked for, so a missing reply fails the
        // comparison and does not throw.
        EXPECT_EQ(text("rcvStatus").substr(0, expected.size()), expected);
    }
}

TEST_F(PanelLineTest, RepliesShowModelTimeCodeAndLamps) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    chooseCommand(kDeviceTypeRequestIndex);
    // The result is dropped on purpose: the call waits for the command and empties the trace,
    // without which the next received() would count two.
    received();
    EXPECT_EQ(text("portStatus"), deviceTypeText(0x2001));

    chooseCommand(kCurrTimeSenseLTCIndex);
    received();
    EXPECT_TRUE(QString::fromStdString(text("tcStatus"))
                    .contains(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d$"))))
        << text("tcStatus");

    // The pop-up leaves the lamps alone; the deck's status sets them.
    click(lamp("playButton"));
    received();
    chooseCommand(kStopIndex);
    received();
    // The deck has had the Stop command by now, but Play stays lit until a status reply is asked
    // for below.
    EXPECT_TRUE(lamp("playButton")->isChecked());
    EXPECT_FALSE(lamp("stopButton")->isChecked());
    chooseCommand(kStatusSenseIndex);
    received();
    EXPECT_TRUE(lamp("stopButton")->isChecked());
    EXPECT_FALSE(lamp("playButton")->isChecked());
}

TEST_F(PanelLineTest, AutoStatusCheckBoxPollsTheDeck) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    auto* box = child<QCheckBox>("autoStatusButton");
    click(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(rig->controller.autoStatus());
    EXPECT_EQ(rig->timers.live(), 1);

    // The rig's timers move only when told to. One period gives one poll step, which matches the
    // single command that received() accepts.
    rig->timers.advance(rig->controller.timerPeriod());
    EXPECT_EQ(received(), bytesOf(kDeviceTypeRequestMsg));
    EXPECT_EQ(text("portStatus"), deviceTypeText(0x2001));
    EXPECT_EQ(text("xmtStatus"), ""); // a poll step shows no bytes

    click(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(rig->controller.autoStatus());
}

TEST_F(PanelLineTest, ChoosingAnotherPortClosesTheLine) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    auto* ports = child<QComboBox>("serialPortsPopup");
    ports->setFocus();
    // Down opens the list; Down again and Return pick the next port.
    QTest::keyClick(ports, Qt::Key_Down);
    ASSERT_TRUE(ports->view()->isVisible());
    // Sent to the list and not to the combo box, because the open list is what takes the keys.
    QTest::keyClick(ports->view(), Qt::Key_Down);
    QTest::keyClick(ports->view(), Qt::Key_Return);
    EXPECT_EQ(ports->currentIndex(), 1);
    EXPECT_EQ(rig->controller.currentPortIndex(), 1);
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
    EXPECT_EQ(child<QPushButton>("portOpenButton")->text(), QStringLiteral("Open"));
    EXPECT_TRUE(commandControlsEnabled(false));

    // The second port cannot be opened, so the button must still offer Open afterwards.
    click(child<QPushButton>("portOpenButton"));
    EXPECT_EQ(text("portStatus"), "Serial port in use");
    EXPECT_EQ(child<QPushButton>("portOpenButton")->text(), QStringLiteral("Open"));
}

} // namespace
} // namespace deckhand::test

namespace deckhand::test {
namespace {

// The send panel in the window, on the line to the emulated deck.
class SendPanelLineTest : public PanelLineTest {
protected:
    void SetUp() override {
        // Options are kept apart from the operator's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsDir.path()));
        // Comes after the path is set because setPath() does not affect QSettings objects that
        // already exist, and a new window reads its guard from the settings.
        PanelLineTest::SetUp();
        // Stands in for asking the operator: it notes the command's name and gives the prepared
        // answer. It uses members of this fixture, so the window must be closed before they go, as
        // TearDown() does.
        window->setConfirmation([this](const QString& command) {
            asked.push_back(command.toStdString());
            return answer;
        });
    }

    void typeHex(const char* text) {
        auto* entry = child<QLineEdit>("hexEntry");
        // The keys are added to what the field holds, so text from an earlier entry would end up
        // in front of the new one.
        entry->clear();
        QTest::keyClicks(entry, QString::fromLatin1(text));
        click(child<QPushButton>("hexSendButton"));
    }
    // Nothing reached the deck: the next command is the first it hears.
    void expectNothingSent() {
        // received() accepts one command only, so anything that had slipped out earlier would
        // stand before this Stop and fail both the count and the bytes. The exchange overwrites
        // the status fields, so check those first.
        chooseCommand(kStopIndex);
        EXPECT_EQ(received(), bytesOf(kStopMsg));
    }
    void setGuard(bool on) {
        QAction* action = child<QAction>("actionConfirmRecordEject");
        ASSERT_NE(action, nullptr);
        // setChecked() emits toggled() but not triggered(), so the window has to follow the former
        // for the guard to change.
        action->setChecked(on);
    }

    // A new directory for each test, so no choice carries over from one to the next. It is removed
    // with the fixture, after TearDown() has closed the window.
    struct TempDir {
        TempDir() {
            // mkdtemp() writes the final name over the X's, so this must be a writable array and
            // not a pointer to a literal.
            char name[] = "/tmp/deckhand-settings-XXXXXX";
            dir = mkdtemp(name) != nullptr ? name : "";
        }
        ~TempDir() {
            // An empty name means that no directory was made, so there is nothing to remove.
            if (!dir.empty()) std::filesystem::remove_all(dir);
        }
        // A copy would remove the same directory a second time, and while the first was still
        // using it.
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;
        const std::string& path() const { return dir; }
        std::string dir;
    } settingsDir;
    std::vector<std::string> asked;
    // Declines unless a test says otherwise.
    bool answer = false;
};

TEST_F(SendPanelLineTest, HexEntrySendsThroughTheSameExchangeAsThePopUp) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    typeHex("20 01");
    // Two bytes were typed and three arrive: the entry adds the checksum, 20 + 01 = 21 in hex.
    EXPECT_EQ(received(), (std::vector<uint8_t>{0x20, 0x01, 0x21}));
    EXPECT_EQ(text("xmtStatus"), "0x20  01  21  ");
    EXPECT_EQ(text("rcvStatus"), "0x10  01  11    (Ack)");
    EXPECT_NE(text("roundTripTime"), "--");
    EXPECT_NE(text("roundTripTime").find(" msec"), std::string::npos) << text("roundTripTime");
}

TEST_F(SendPanelLineTest, ABadEntrySendsNothingAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    child<QLineEdit>("xmtStatus")->setText(QStringLiteral("before"));
    // Here the third byte is taken as a checksum typed by hand, and 22 does not match the sum of
    // 21.
    typeHex("20 01 22");
    EXPECT_EQ(child<QLabel>("hexMessage")->text(), QStringLiteral("checksum should be 21, not 22"));
    // Read before expectNothingSent(), whose own Stop command would replace the marker text.
    EXPECT_EQ(text("xmtStatus"), "before");
    ASSERT_NO_FATAL_FAILURE(expectNothingSent());
}

TEST_F(SendPanelLineTest, TheSourceLabelNamesTheTimeCodesSource) {
    auto* source = child<QLabel>("tcSource");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->text().isEmpty());
    EXPECT_FALSE(source->accessibleName().isEmpty());
    ASSERT_NO_FATAL_FAILURE(openLine());
    chooseCommand(kCurrTimeSenseVITCIndex);
    EXPECT_EQ(received(), bytesOf(kCurrTimeSenseVITCMsg));
    EXPECT_EQ(source->text(), QStringLiteral("VITC"));
    // The third byte is data this time: the low half of 61 announces one data byte, so the
    // checksum is still left to the entry. The label has to follow a typed command just as it
    // follows the pop-up.
    typeHex("61 0c 01");
    EXPECT_EQ(received(), bytesOf(kCurrTimeSenseLTCMsg));
    EXPECT_EQ(source->text(), QStringLiteral("LTC"));
    // Closing the line empties the time code and its source.
    click(child<QPushButton>("portOpenButton"));
    EXPECT_EQ(text("tcStatus"), "--:--:--:--");
    EXPECT_TRUE(source->text().isEmpty());
}

struct GuardCase {
    const char* name;
    bool guardOn;
    // Matters only in the cases where the guard asks.
    bool answer;
    bool fromPopUp; // else typed in the hex entry
    int command;    // kRecordIndex or kEjectIndex
    bool asks;
    // False only when the guard asks and the answer is no.
    bool sends;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

// SendPanelLineTest is already a Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RecordEjectGuard : public SendPanelLineTest,
                         public ::testing::WithParamInterface<GuardCase> {};

TEST_P(RecordEjectGuard, AsksOnlyWhenOn) {
    const GuardCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(setGuard(c.guardOn));
    // The confirmation reads this member when it is asked, so it has to be set before the command
    // goes out.
    answer = c.answer;
    ASSERT_NO_FATAL_FAILURE(openLine());
    const Bytes message = kCommands[static_cast<size_t>(c.command)].message;
    if (c.fromPopUp) {
        chooseCommand(c.command);
    } else {
        // Takes the first two bytes without the checksum, which the entry adds, and cuts the
        // leading "0x": "0x20  01" would be typed as "20  01".
        typeHex(hexText(message.first(2)).substr(2).c_str());
    }
    EXPECT_EQ(asked.size(), c.asks ? 1U : 0U);
    // A failed EXPECT above does not end the test, so an empty list must be kept away from
    // front().
    if (c.asks && !asked.empty()) {
        EXPECT_EQ(asked.front(), c.command == kRecordIndex ? "Record" : "Eject");
    }
    if (c.sends) {
        EXPECT_EQ(received(), bytesOf(message));
    } else {
        // Stop passes although the guard is on and the answer is no: only Record and Eject are
        // held back.
        ASSERT_NO_FATAL_FAILURE(expectNothingSent());
    }
    ASSERT_NO_FATAL_FAILURE(setGuard(false));
}

// With the guard off the answer is no and the command still goes out, which shows that it is not
// consulted. With the guard on, Record and Eject are each tried from the pop-up and from the hex
// entry, Record declined and Eject accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordEjectGuard,
    ::testing::Values(
        GuardCase{"OffPopUpRecord", false, false, true, kRecordIndex, false, true},
        GuardCase{"OffHexEject", false, false, false, kEjectIndex, false, true},
        GuardCase{"OnPopUpRecordDeclined", true, false, true, kRecordIndex, true, false},
        GuardCase{"OnPopUpEjectAccepted", true, true, true, kEjectIndex, true, true},
        GuardCase{"OnHexRecordDeclined", true, false, false, kRecordIndex, true, false},
        GuardCase{"OnHexEjectAccepted", true, true, false, kEjectIndex, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendPanelLineTest, TheGuardIsOffByDefaultAndKeptInTheSettings) {
    // The settings directory is new and empty, so this reads the built-in default.
    EXPECT_FALSE(window->confirmsRecordAndEject());
    ASSERT_NO_FATAL_FAILURE(setGuard(true));
    // A new window reads it back.
    rig->controller.shutDown();
    // Destroyed first, because a plain assignment would build the new window while the old one was
    // still attached to the same controller.
    window.reset();
    window = std::make_unique<DeckhandWindow>(rig->controller);
    EXPECT_TRUE(window->confirmsRecordAndEject());
    ASSERT_NO_FATAL_FAILURE(setGuard(false));
}

} // namespace
} // namespace deckhand::test

namespace deckhand::test {
namespace {

// A click and each poll step are read once where their reply comes in,
// whatever the panel, the lamps, the grid, the log and the continuity watch
// then take from them.
TEST_F(PanelLineTest, EachExchangeIsReadOnce) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    const uint64_t beforeClick = replyReadingsMade();
    click(lamp("playButton"));
    received();
    EXPECT_EQ(replyReadingsMade() - beforeClick, 1U);

    click(child<QCheckBox>("autoStatusButton"));
    for (int step = 0; step < 4; ++step) {
        const uint64_t beforeStep = replyReadingsMade();
        rig->timers.advance(rig->controller.timerPeriod());
        received();
        EXPECT_EQ(replyReadingsMade() - beforeStep, 1U) << "poll step " << step;
    }
    window->exchangeLog().flushRows();
    EXPECT_EQ(window->exchangeLog().model().ring().size(), 5U);
}

// A status reply of the right length with a wrong checksum: the lamps take
// it, as they always have, and the grid shows the same bytes; the log still
// says what was wrong with it.
TEST_F(PanelLineTest, ABadChecksumStatusShowsAlikeInTheLampsAndTheGrid) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    click(lamp("playButton"));
    received();
    chooseCommand(kStopIndex); // the pop-up leaves the Play lamp lit
    received();
    ASSERT_TRUE(lamp("playButton")->isChecked());
    ASSERT_FALSE(window->statusBits().isLit(1, 0));

    // The deck stopped; its status says so with a spoilt checksum.
    auto options = deck.options();
    options.badChecksum = true;
    deck.setOptions(options);
    chooseCommand(kStatusSenseIndex);
    received();
    EXPECT_TRUE(lamp("stopButton")->isChecked());
    EXPECT_FALSE(lamp("playButton")->isChecked());
    EXPECT_TRUE(window->statusBits().isLit(1, 5));  // STOP
    EXPECT_FALSE(window->statusBits().isLit(1, 0)); // PLAY
    window->exchangeLog().flushRows();
    const ExchangeRing& ring = window->exchangeLog().model().ring();
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.describe(ring.size() - 1).outcome, "bad checksum");
}

} // namespace
} // namespace deckhand::test

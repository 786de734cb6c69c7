// SPDX-License-Identifier: MIT
// File > Watch a Line… in the window: two pseudo-terminals stand in for the
// tap ports, their other ends carry a controller's commands and a deck's
// replies; the log's "tap" rows, the time code, the status grid and the
// statistics follow them, nothing that writes is enabled meanwhile, and the
// ports are put back on stop, on close and when they vanish.
#include "emulator/line.h"
#include "panel/deckhand_window.h"
#include "panel/line_watch.h"
#include "panel/qt_reactor.h"
#include "panel/send_panel.h"
#include "panel/status_bits_view.h"
#include "protocol/messages.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/line_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace deckhand::test {
namespace {

// How long any wait may take before the test gives up, under load.
constexpr int kBoundMs = 5000;

std::vector<uint8_t> withChecksum(std::vector<uint8_t> bytes) {
    bytes.push_back(checksum(bytes));
    return bytes;
}

class LineWatchTest : public ::testing::Test, public ShownWindow<Syscalls, QtReactor> {
protected:
    void SetUp() override {
        for (emulator::Pty* pty : {&commands, &replies})
            ASSERT_EQ(emulator::openPty(*pty), 0);
        // The stand-ins as a tap adapter would be found: our own settings,
        // which the watch must give back.
        for (emulator::Pty* pty : {&commands, &replies}) {
            struct termios attrs = settingsAt(pty->slave);
            attrs.c_cflag = (attrs.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD)) | CS8;
            cfsetispeed(&attrs, B9600);
            cfsetospeed(&attrs, B9600);
            ASSERT_EQ(::tcsetattr(pty->slave, TCSANOW, &attrs), 0);
        }
        beforeCommands = settingsAt(commands.slave);
        beforeReplies = settingsAt(replies.slave);
        ASSERT_NO_FATAL_FAILURE(showWindow({deck.path(), commands.path, replies.path}));
    }
    void TearDown() override {
        closeWindow();
        emulator::closePty(commands);
        emulator::closePty(replies);
    }

    LineWatch& watch() { return window->lineWatch(); }
    ExchangeLogModel& log() { return window->exchangeLog().model(); }
    void send(emulator::Pty& pty, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The newest tap row for `command`, once it has come.
    std::optional<ExchangeRecord> tapRow(const std::string& command) {
        std::optional<ExchangeRecord> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const ExchangeRecord& record : log().records())
                    if (record.origin == "tap" && record.command == command) found = record;
                return found.has_value();
            },
            kBoundMs);
        return found;
    }
    template <typename T> T* child(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Every control that writes to a line, by name, with whether it is enabled.
    std::vector<std::pair<std::string, bool>> writingControls() {
        std::vector<std::pair<std::string, bool>> controls;
        for (const char* name :
             {"portOpenButton", "stopButton", "playButton", "rewindButton", "fastfwdButton"})
            controls.emplace_back(name, child<QPushButton>(name)->isEnabled());
        controls.emplace_back("autoStatusButton",
                              child<QCheckBox>("autoStatusButton")->isEnabled());
        controls.emplace_back("commandPopup", child<QComboBox>("commandPopup")->isEnabled());
        controls.emplace_back("serialPortsPopup",
                              child<QComboBox>("serialPortsPopup")->isEnabled());
        controls.emplace_back("sendPanel", window->sendPanel()->isEnabled());
        controls.emplace_back("actionOpenPort", child<QAction>("actionOpenPort")->isEnabled());
        return controls;
    }

    DeckOnPty deck;
    emulator::Pty commands;
    emulator::Pty replies;
    struct termios beforeCommands {};
    struct termios beforeReplies {};
};

TEST_F(LineWatchTest, TrafficBecomesTapRowsAndTheTimeCodeAndStatusFollowTheDevice) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    EXPECT_TRUE(watch().watching());

    // An LTC sense and its reply, 01:02:03:04.
    send(commands, {0x61, 0x0c, 0x01, 0x6e});
    send(replies, withChecksum({0x74, 0x04, 0x04, 0x03, 0x02, 0x01}));
    const auto time = tapRow("Current Time Sense (LTC)");
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->sent, (std::vector<uint8_t>{0x61, 0x0c, 0x01, 0x6e}));
    EXPECT_EQ(time->outcome, "reply");
    EXPECT_EQ(time->timecode, "01:02:03:04");
    EXPECT_EQ(child<QLineEdit>("tcStatus")->text(), QStringLiteral("01:02:03:04"));
    EXPECT_EQ(child<QLabel>("tcSource")->text(), QStringLiteral("LTC"));

    // A status sense whose reply says PLAY (byte 1, bit 0).
    send(commands, {0x61, 0x20, 0x09, 0x8a});
    send(replies, withChecksum({0x79, 0x20, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(tapRow("Status Sense (bytes 0-8)").has_value());
    EXPECT_TRUE(window->statusBits().isLit(1, 0));

    // The table shows the rows with their origin.
    window->exchangeLog().flushRows();
    const int rows = log().rowCount();
    ASSERT_GE(rows, 2);
    EXPECT_EQ(log().index(rows - 1, ExchangeLogModel::Origin).data().toString(),
              QStringLiteral("tap"));
    window->exchangeLog().refreshStatistics();
    EXPECT_TRUE(window->exchangeLog().statisticsLabel()->text().contains(
        QStringLiteral("Exchanges: 2   No reply: 0")))
        << window->exchangeLog().statisticsLabel()->text().toStdString();
    EXPECT_TRUE(window->exchangeLog().statisticsLabel()->text().contains(
        QStringLiteral("Unpaired: 0   Line errors: 0")));
}

TEST_F(LineWatchTest, TheDialogOffersThePortListAsItChangesAndStartsTheWatch) {
    // The replies' adapter is not plugged in yet.
    rig->finder.paths.pop_back();
    rig->controller.rescanPorts();
    watch().watchAction()->trigger();
    auto* dialog = window->findChild<WatchDialog*>();
    ASSERT_NE(dialog, nullptr);
    const QString commandsPath = QString::fromStdString(commands.path);
    const QString repliesPath = QString::fromStdString(replies.path);
    EXPECT_GE(dialog->commandsPort()->findText(commandsPath), 0);
    EXPECT_LT(dialog->repliesPort()->findText(repliesPath), 0);
    // Plugged in while the dialog is open: it shows in the lists.
    rig->finder.paths.emplace_back(replies.path);
    rig->controller.rescanPorts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->repliesPort()->findText(repliesPath) >= 0; },
                                kBoundMs));
    dialog->commandsPort()->setCurrentIndex(dialog->commandsPort()->findText(commandsPath));
    dialog->repliesPort()->setCurrentIndex(dialog->repliesPort()->findText(repliesPath));
    EXPECT_EQ(dialog->chosenPorts(), (std::vector<std::string>{commands.path, replies.path}));
    dialog->accept();
    ASSERT_TRUE(watch().watching());
    EXPECT_EQ(window->lineWatch().watchAction()->text(), QStringLiteral("Stop &Watching"));
    EXPECT_TRUE(child<QLabel>("lineStatus")
                    ->text()
                    .startsWith(QStringLiteral("Watching ") + commandsPath +
                                QStringLiteral(" (commands) and ") + repliesPath +
                                QStringLiteral(" (replies)")))
        << child<QLabel>("lineStatus")->text().toStdString();
}

TEST_F(LineWatchTest, UnpairedMessagesAndStrayBytesAreCountedAndFlagged) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    // A reply nobody asked for, then bytes that start no message.
    send(replies, {0x10, 0x01, 0x11});
    send(commands, {0x5a});
    (void)QTest::qWaitFor(
        [&] {
            const ExchangeStatistics s = log().statistics();
            return s.unpaired >= 1 && s.lineErrors >= 1;
        },
        kBoundMs);
    const ExchangeStatistics s = log().statistics();
    EXPECT_EQ(s.unpaired, 1);
    EXPECT_EQ(s.lineErrors, 1);
    bool flagged = false;
    for (const ExchangeRecord& record : log().records())
        if (record.reply == std::vector<uint8_t>{0x10, 0x01, 0x11})
            flagged = record.decoded.find("reply_without_command") != std::string::npos;
    EXPECT_TRUE(flagged);
    window->exchangeLog().refreshStatistics();
    EXPECT_TRUE(window->exchangeLog().statisticsLabel()->text().contains(
        QStringLiteral("Unpaired: 1   Line errors: 1")));
}

// The window's watch frames as deckhand-cli's does: a controller's NAK on
// its port is stray, and its checksum byte 24 does not swallow the Stop
// and Play after it.
TEST_F(LineWatchTest, TheExchangesAfterDamageArePairedAsSent) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    send(commands, {0x11, 0x12, 0x01, 0x24});
    QTest::qWait(30);
    send(commands, {0x20, 0x00, 0x20});
    QTest::qWait(2);
    send(replies, {0x10, 0x01, 0x11});
    QTest::qWait(20);
    send(commands, {0x20, 0x01, 0x21});
    QTest::qWait(2);
    send(replies, {0x10, 0x01, 0x11});
    const auto play = tapRow("Play");
    ASSERT_TRUE(play.has_value());
    const auto stop = tapRow("Stop");
    ASSERT_TRUE(stop.has_value());
    for (const ExchangeRecord* record : {&*stop, &*play}) {
        EXPECT_EQ(record->reply, (std::vector<uint8_t>{0x10, 0x01, 0x11}));
        EXPECT_EQ(record->outcome, "ack");
    }
    EXPECT_EQ(stop->sent, (std::vector<uint8_t>{0x20, 0x00, 0x20}));
    EXPECT_EQ(play->sent, (std::vector<uint8_t>{0x20, 0x01, 0x21}));
}

TEST_F(LineWatchTest, NothingThatWritesIsEnabledWhileWatchingAndAllComesBackAfter) {
    // The controller's line open first: the watch closes it.
    child<QPushButton>("portOpenButton")->click();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    ASSERT_TRUE(child<QPushButton>("playButton")->isEnabled());

    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    EXPECT_LT(rig->controller.fileDescriptor(), 0);
    for (const auto& [name, enabled] : writingControls())
        EXPECT_FALSE(enabled) << name << " is enabled while watching";
    EXPECT_EQ(watch().watchAction()->text(), QStringLiteral("Stop &Watching"));
    // Ports coming and going while watching enable nothing.
    rig->controller.rescanPorts();
    for (const auto& [name, enabled] : writingControls())
        EXPECT_FALSE(enabled) << name << " is enabled after a rescan while watching";

    watch().watchAction()->trigger();
    EXPECT_FALSE(watch().watching());
    EXPECT_TRUE(child<QPushButton>("portOpenButton")->isEnabled());
    EXPECT_TRUE(child<QComboBox>("serialPortsPopup")->isEnabled());
    EXPECT_TRUE(child<QAction>("actionOpenPort")->isEnabled());
    // The commands wait for the controller's line, as before the watch.
    EXPECT_FALSE(child<QPushButton>("playButton")->isEnabled());
    child<QPushButton>("portOpenButton")->click();
    EXPECT_GE(rig->controller.fileDescriptor(), 0);
    EXPECT_TRUE(child<QPushButton>("playButton")->isEnabled());
}

// How a watch ends, and the ports' own settings back after each.
struct EndCase {
    const char* name;
    void (*end)(LineWatchTest&);
};

class LineWatchEndTest : public LineWatchTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LineWatchEndTest, PutsThePortsBack) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    EXPECT_FALSE(sameSettings(settingsAt(commands.slave), beforeCommands));
    EXPECT_TRUE((settingsAt(replies.slave).c_iflag & PARMRK) != 0);
    GetParam().end(*this);
    EXPECT_TRUE(sameSettings(settingsAt(commands.slave), beforeCommands));
    EXPECT_TRUE(sameSettings(settingsAt(replies.slave), beforeReplies));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LineWatchEndTest,
    ::testing::Values(EndCase{"Stop", [](LineWatchTest& t) { t.window->lineWatch().stop(); }},
                      EndCase{
                          "StopWatchingItem",
                          [](LineWatchTest& t) { t.window->lineWatch().watchAction()->trigger(); }},
                      EndCase{"WindowClosed", [](LineWatchTest& t) { t.window->close(); }},
                      EndCase{"WindowDestroyed", [](LineWatchTest& t) { t.closeWindow(); }}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(LineWatchTest, PortsThatVanishEndTheWatchWithARowAndAMessage) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    emulator::closePty(commands);
    emulator::closePty(replies);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch().watching(); }, kBoundMs));
    int gone = 0;
    for (const ExchangeRecord& record : log().records())
        if (record.origin == "tap" && record.outcome == "port gone") ++gone;
    EXPECT_EQ(gone, 2);
    EXPECT_TRUE(child<QPushButton>("portOpenButton")->isEnabled());
    const QLabel* status = child<QLabel>("lineStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Watch ended")))
        << status->text().toStdString();
}

TEST_F(LineWatchTest, APortThatCannotBeUsedStartsNothing) {
    EXPECT_FALSE(watch().start({commands.path, "/dev/deckhand-no-such-tap"}));
    EXPECT_FALSE(watch().watching());
    EXPECT_TRUE(sameSettings(settingsAt(commands.slave), beforeCommands));
    EXPECT_TRUE(child<QPushButton>("portOpenButton")->isEnabled());
    EXPECT_TRUE(
        child<QLabel>("lineStatus")->text().contains(QStringLiteral("/dev/deckhand-no-such-tap")));
}

TEST_F(LineWatchTest, SaveCaptureWritesAPcapOfWhatWasHeard) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    send(commands, {0x20, 0x01, 0x21});
    send(replies, {0x10, 0x01, 0x11});
    ASSERT_TRUE(tapRow("Play").has_value());
    watch().stop();
    char dir[] = "/tmp/deckhand-watch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/watch.pcap";
    EXPECT_TRUE(watch().saveCapture(QString::fromStdString(path)).isEmpty());
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    std::filesystem::remove_all(dir);
    // The pcap magic, then the note and the two messages (16-byte headers,
    // one pseudo-header byte each).
    ASSERT_GE(bytes.size(), 24U);
    EXPECT_EQ(bytes[0], 0xd4);
    EXPECT_EQ(bytes[1], 0xc3);
    const std::string play(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_NE(play.find(std::string("\x20\x01\x21", 3)), std::string::npos);
    EXPECT_NE(play.find(std::string("\x10\x01\x11", 3)), std::string::npos);
    EXPECT_EQ(watch().capturePacketCount(), 3U);
}

TEST_F(LineWatchTest, SaveLogWritesTheTapRowsAsForExchanges) {
    ASSERT_TRUE(watch().start({commands.path, replies.path}));
    send(commands, {0x20, 0x01, 0x21});
    send(replies, {0x10, 0x01, 0x11});
    ASSERT_TRUE(tapRow("Play").has_value());
    char dir[] = "/tmp/deckhand-watch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/watch.jsonl";
    EXPECT_TRUE(
        window->exchangeLog().saveTo(QString::fromStdString(path), LogFormat::JsonLines).isEmpty());
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    std::filesystem::remove_all(dir);
    EXPECT_NE(text.find("\"origin\":\"tap\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"sent\":\"20 01 21\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"reply\":\"10 01 11\""), std::string::npos) << text;
}

// Hours of a watched line, in stamped bytes as the tap ports bring them,
// through the window's path (monitor, row, log, capture): what is kept stays
// within the log's ring and the capture's, and the monitor holds nothing
// between exchanges, however long it runs.
TEST(LineWatchBound, HoursOfTrafficStayWithinTheRings) {
    qtApp();
    constexpr int kRing = 500;
    constexpr size_t kPackets = 1000;
    ExchangeLogModel log(kRing);
    CaptureRing capture(kPackets);
    LineMonitor::Options options;
    options.source = "cmd+reply";
    LineMonitor monitor(options, [&](const MonitorEvent& e) {
        capture.event(e);
        log.append(watchRecord(e, options.source, 0));
    });
    capture.note(0, "deckhand monitor: cmd (controller) reply (device)");
    // Two hours of poll steps ten a second: a time sense and its reply 2 ms
    // later; every 1000th step unanswered, every 5000th with a stray byte.
    constexpr uint64_t kSteps = 2ULL * 3600 * 10;
    const std::vector<uint8_t> sense{0x61, 0x0c, 0x01, 0x6e};
    const std::vector<uint8_t> time = withChecksum({0x74, 0x04, 0x04, 0x03, 0x02, 0x01});
    size_t mostWaiting = 0;
    uint64_t at = 0;
    for (uint64_t step = 0; step < kSteps; ++step) {
        const bool answered = step % 1000 != 999;
        monitor.feed(TapSide::Controller, sense, at);
        if (answered) monitor.feed(TapSide::Device, time, at + 2'000);
        if (step % 5000 == 4999)
            monitor.feed(TapSide::Controller, std::vector<uint8_t>{0x5a}, at + 50'000);
        // An unanswered command is given up on after half a second.
        const uint64_t quiet = answered ? 99'000 : 600'000;
        monitor.tick(at + quiet);
        if (monitor.nextDeadline() != 0) ++mostWaiting;
        ASSERT_LE(log.size(), kRing);
        at += quiet + 1'000;
    }
    monitor.finish(at);
    EXPECT_EQ(monitor.counts().exchanges, kSteps - kSteps / 1000);
    EXPECT_EQ(monitor.counts().commandsAlone, kSteps / 1000);
    EXPECT_EQ(monitor.counts().strayBytes, kSteps / 5000);
    // Nothing left waiting after each step's tick.
    EXPECT_EQ(mostWaiting, 0U);
    EXPECT_LE(log.size(), kRing);
    EXPECT_GE(log.size(), kRing - kRing / 100);
    EXPECT_LE(capture.size(), kPackets + 1);
    EXPECT_EQ(log.records().back().origin, "tap");
    // The tally kept row by row, through the ring's drops, agrees with the
    // rows kept counted again.
    const ExchangeStatistics kept = log.statistics();
    const ExchangeStatistics counted = exchangeStatistics(log.records());
    EXPECT_EQ(kept.exchanges, counted.exchanges);
    EXPECT_EQ(kept.tapRows, counted.tapRows);
    EXPECT_EQ(kept.unpaired, counted.unpaired);
    EXPECT_EQ(kept.lineErrors, counted.lineErrors);
    EXPECT_GT(kept.tapRows, 0);
}

} // namespace
} // namespace deckhand::test

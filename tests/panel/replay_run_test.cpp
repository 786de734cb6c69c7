// SPDX-License-Identifier: MIT
// File > Replay… in the window against the emulated deck on a pseudo-terminal:
// a recording of the reference deck replays without differences, a changed
// one says in its row what differs, a capture that cannot be read sends
// nothing, and a replay ends when stopped or when the line closes.
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/replay_run.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// What the reference deck answers: its device type (BVW-40), LTC time data
// (compared by kind), and an ack to Stop.
const std::string kDeviceType =
    R"({"kind":"exchange","sent":"00 11 11","reply":"12 11 20 01 44","latency_us":1500,"latency_last_us":3000,"stamp_us":1000})";
const std::string kLtc =
    R"({"kind":"exchange","sent":"61 0c 01 6e","reply":"74 04 10 20 30 01 d9","latency_us":1500,"latency_last_us":3000,"stamp_us":31000})";
const std::string kStop =
    R"({"kind":"exchange","sent":"20 00 20","reply":"10 01 11","latency_us":1500,"latency_last_us":3000,"stamp_us":61000})";

class ReplayRunTest : public ::testing::Test, public ShownWindow<Syscalls, QtReactor> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        deck = std::make_unique<DeckOnPty>();
        ASSERT_TRUE(deck->ok());
        ASSERT_NO_FATAL_FAILURE(showWindow({deck->path()}));
        rig->timers.afterFiring = nullptr; // the window's loop runs the exchanges
    }
    void TearDown() override { closeWindow(); }

    QPushButton* openButton() {
        return window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
    }
    void openLine() {
        QTest::mouseClick(openButton(), Qt::LeftButton);
        ASSERT_EQ(openButton()->text(), QStringLiteral("Close"));
    }
    ReplayRun& replay() { return window->replayRun(); }
    // The File menu as it is about to show, its items enabled as they would be.
    void showFileMenu() {
        auto* menu = window->findChild<QMenu*>(QStringLiteral("menuFile"));
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
    }
    QString capture(const std::vector<std::string>& lines, const char* name = "link.jsonl") {
        QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"kind":"start","ports":["/dev/ttyUSB0"]})"
                   "\n");
        for (const std::string& line : lines)
            file.write((line + "\n").c_str());
        return path;
    }
    bool awaitEnd(int boundMs = 5000) {
        QElapsedTimer waited;
        waited.start();
        while (replay().running() && waited.elapsed() < boundMs)
            QTest::qWait(5);
        return !replay().running();
    }
    std::vector<ExchangeRecord> replayRows() {
        std::vector<ExchangeRecord> rows;
        for (const ExchangeRecord& record : window->exchangeLog().model().records())
            if (record.origin.word() == std::string_view("replay")) rows.push_back(record);
        return rows;
    }
    std::string statusMessage() { return window->statusBar()->currentMessage().toStdString(); }

    QTemporaryDir dir;
    std::unique_ptr<DeckOnPty> deck;
};

TEST_F(ReplayRunTest, TheReferenceDecksRecordingReplaysWithRecordedPausesAndNoDifference) {
    showFileMenu();
    EXPECT_FALSE(replay().replayAction()->isEnabled()) << "no line is open";
    ASSERT_FALSE(replay().start(capture({kDeviceType, kLtc, kStop})));
    EXPECT_EQ(deck->trace().size(), 0U);

    ASSERT_NO_FATAL_FAILURE(openLine());
    showFileMenu();
    EXPECT_TRUE(replay().replayAction()->isEnabled());
    EXPECT_FALSE(replay().stopAction()->isEnabled());
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(replay().start(capture({kDeviceType, kLtc, kStop})));
    showFileMenu();
    EXPECT_FALSE(replay().replayAction()->isEnabled());
    EXPECT_TRUE(replay().stopAction()->isEnabled());
    ASSERT_TRUE(awaitEnd());
    // The last command was recorded 60 ms after the first.
    EXPECT_GE(took.elapsed(), 60);

    const std::vector<std::vector<uint8_t>> sent{
        {0x00, 0x11, 0x11}, {0x61, 0x0c, 0x01, 0x6e}, {0x20, 0x00, 0x20}};
    EXPECT_EQ(deck->commands(3), sent);
    const std::vector<ExchangeRecord> rows = replayRows();
    ASSERT_EQ(rows.size(), 3U);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].sent, sent[i]);
        EXPECT_EQ(rows[i].outcome.word(), std::string_view(i == 2 ? "ack" : "reply"));
        EXPECT_EQ(rows[i].decoded.find("[differs"), std::string::npos) << rows[i].decoded;
    }
    EXPECT_EQ(rows[0].decoded.find("BVW-40") != std::string::npos, true) << rows[0].decoded;
    EXPECT_EQ(statusMessage(), "Replay: 3 of 3 exchanges, 0 differ");
    EXPECT_EQ(replay().sentCount(), 3U);
    EXPECT_EQ(replay().differingCount(), 0U);
    showFileMenu();
    EXPECT_TRUE(replay().replayAction()->isEnabled());
    EXPECT_FALSE(replay().stopAction()->isEnabled());
}

TEST_F(ReplayRunTest, TheMenuItemAsksForACaptureWithoutBlockingAndReplaysTheChosenOne) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    const QString path = capture({kDeviceType, kStop});
    showFileMenu();
    replay().replayAction()->trigger(); // returns: the dialog does not block the loop
    auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("replayFileDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->nameFilters().join(QStringLiteral(";")).contains(QStringLiteral("*.pcap")));
    EXPECT_FALSE(replay().running());
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept(); // as its Open button does
    ASSERT_TRUE(awaitEnd());
    EXPECT_EQ(replayRows().size(), 2U);
    EXPECT_EQ(statusMessage(), "Replay: 2 of 2 exchanges, 0 differ");
}

TEST_F(ReplayRunTest, AChangedRecordingsRowSaysWhatDiffers) {
    struct Case {
        const char* name;
        std::string stop; // the recorded Stop
        const char* note; // what its replayed row's meaning ends with
    };
    const std::vector<Case> cases{
        {"a wrong reply",
         R"({"kind":"exchange","sent":"20 00 20","reply":"11 12 01 24","latency_last_us":3000,"stamp_us":61000})",
         " [differs: reply; recorded 11 12 01 24 in 3.000 ms]"},
        {"no reply recorded", R"({"kind":"command","sent":"20 00 20","stamp_us":61000})",
         " [differs: reply where none was recorded; recorded no reply]"},
        {"a slow deck recorded",
         R"({"kind":"exchange","sent":"20 00 20","reply":"10 01 11","latency_last_us":80000,"stamp_us":61000})",
         " [differs: early; recorded 10 01 11 in 80.000 ms]"},
    };
    ASSERT_NO_FATAL_FAILURE(openLine());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->exchangeLog().model().clear();
        ASSERT_TRUE(replay().start(capture({kDeviceType, c.stop})));
        ASSERT_TRUE(awaitEnd());
        const std::vector<ExchangeRecord> rows = replayRows();
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[0].decoded.find("[differs"), std::string::npos) << rows[0].decoded;
        const std::string& meaning = rows[1].decoded;
        ASSERT_GE(meaning.size(), std::string(c.note).size());
        EXPECT_EQ(meaning.substr(meaning.size() - std::string(c.note).size()), c.note);
        EXPECT_EQ(statusMessage(), "Replay: 2 of 2 exchanges, 1 differs");
    }
}

TEST_F(ReplayRunTest, ACaptureThatCannotBeReadShowsTheReadersErrorAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(openLine());
    const std::vector<QString> paths{
        dir.filePath(QStringLiteral("missing.jsonl")),
        capture({"not json", R"({"kind":"exchange","sent":"zz"})"}, "garbage.jsonl"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(replay().start(path));
        EXPECT_FALSE(replay().running());
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("replayError"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->informativeText().contains(path)) << box->informativeText().toStdString();
        box->close();
        QTest::qWait(1); // its deletion
    }
    QTest::qWait(100);
    EXPECT_EQ(deck->trace().size(), 0U);
    EXPECT_TRUE(replayRows().empty());
}

TEST_F(ReplayRunTest, AReplayEndsWhenStoppedOrWhenTheLineCloses) {
    // The second command is recorded ten seconds after the first.
    const std::string late =
        R"({"kind":"exchange","sent":"20 00 20","reply":"10 01 11","latency_last_us":3000,"stamp_us":10001000})";
    for (const bool closeLine : {false, true}) {
        SCOPED_TRACE(closeLine ? "line closed" : "stopped");
        ASSERT_NO_FATAL_FAILURE(openLine());
        deck->clearTrace();
        ASSERT_TRUE(replay().start(capture({kDeviceType, late})));
        QElapsedTimer waited;
        waited.start();
        while (replay().sentCount() < 1 && waited.elapsed() < 2000)
            QTest::qWait(5);
        ASSERT_EQ(replay().sentCount(), 1U);
        if (closeLine)
            QTest::mouseClick(openButton(), Qt::LeftButton);
        else
            replay().stopAction()->trigger();
        ASSERT_TRUE(awaitEnd(1000));
        EXPECT_EQ(statusMessage(), std::string("Replay: 1 of 2 exchanges, 0 differ") +
                                       (closeLine ? " (line closed)" : " (stopped)"));
        QTest::qWait(150);
        EXPECT_EQ(deck->trace().size(), 1U) << "nothing sent after the end";
        if (!closeLine) QTest::mouseClick(openButton(), Qt::LeftButton);
        ASSERT_EQ(openButton()->text(), QStringLiteral("Open"));
    }
}

} // namespace
} // namespace deckhand::test

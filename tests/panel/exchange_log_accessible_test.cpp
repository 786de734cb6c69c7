// SPDX-License-Identifier: MIT
// The exchange log's rows as a screen reader reads them, through the table's
// accessibility interface, in the window offscreen against the emulated deck
// on a pseudo-terminal: clicks, poll steps and the deck's faults.
#include "accessible_table.h"
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/exchange_log_model.h"
#include "panel/exchange_log_pane.h"
#include "protocol/catalogue.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"
#include "support/seam_syscalls.h"

#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace deckhand::test {
namespace {

// The window on a controller whose only port is the emulated deck, behind
// the real calls with a way to make one of them fail.
class AccessibleLogTest : public ::testing::Test, public ShownWindow<SeamSyscalls> {
public:
    // The application object comes before any widget, and the deck before the window, which needs
    // its path. A fatal failure inside showWindow() returns only from that function, so the
    // wrapper is what stops the set-up here.
    void SetUp() override {
        qtApp();
        deck = std::make_unique<DeckOnPty>();
        ASSERT_TRUE(deck->ok());
        ASSERT_NO_FATAL_FAILURE(showWindow({deck->path()}));
    }

    // The window closes while the deck still exists, unless the test has already destroyed it;
    // resetting an empty pointer then does nothing.
    void TearDown() override {
        closeWindow();
        deck.reset();
    }

    // This is a toggle, so it expects a closed line; the tests here call it once, first. A failed
    // assertion leaves only this helper, not the test that called it.
    void openLine() {
        rig->controller.toggleLine();
        ASSERT_GE(rig->controller.fileDescriptor(), 0);
    }
    // Changes a copy of the deck's present options and sets it back whole, so options that
    // `change` leaves alone keep their values. It needs a live deck. The plain function pointer
    // accepts only lambdas that capture nothing.
    void withDeck(void (*change)(emulator::DeckOptions&)) {
        emulator::DeckOptions options = deck->options();
        change(options);
        deck->setOptions(options);
    }
    // Auto Status on, then `steps` poll steps.
    void poll(int steps) {
        // A later call carries on the polling sequence and does not restart it: poll(3) gives the
        // device type and two time senses, and a following poll(1) gives the status sense. Each
        // advance must fire exactly one timer.
        rig->controller.switchAutoStatus(1);
        for (int step = 0; step < steps; ++step)
            ASSERT_EQ(rig->timers.advance(0.2), 1);
    }
    QTableView* table() const { return window->exchangeLog().table(); }

    // Held by pointer so that a case can make the deck vanish in mid-test with reset().
    std::unique_ptr<DeckOnPty> deck;
};

TEST_F(AccessibleLogTest, TheTableIsFoundByNameWithItsColumnsNamed) {
    // Asserted first because the next check dereferences the widget's interface. It also tells the
    // empty row list at the end apart from a missing table, for which accessibleRows() returns an
    // empty list too.
    ASSERT_NE(accessibleTable(table()), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(table())->text(QAccessible::Name),
              QStringLiteral("Exchange log rows"));
    EXPECT_EQ(accessibleColumnNames(table()),
              (QStringList{"Time", "Origin", "Command", "Sent", "Reply", "Outcome", "Decoded",
                           "Round trip"}));
    EXPECT_TRUE(accessibleRows(table()).empty());
}

// One exchange (or a few) and the row a screen reader finds for it: the
// newest row with the origin and command, whose outcome and meaning must
// then be as told (`decoded` is a whole-text pattern).
struct AccessibleRowCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Runs with the line already open. It gets the fixture as an argument because a plain function
    // pointer can capture nothing.
    void (*act)(AccessibleLogTest&);
    const char* origin;
    const char* command;
    // The whole command in hex. Its last byte is the sum of those before it: 61 + 0c + 01 = 6e.
    const char* sent;
    const char* outcome;
    // An empty pattern accepts only an empty cell.
    const char* decoded;
};

// Adds the parameter to the same fixture, so plain and table-driven tests share its set-up and
// helpers.
class AccessibleLogRows : public AccessibleLogTest,
                          public ::testing::WithParamInterface<AccessibleRowCase> {};

TEST_P(AccessibleLogRows, TheRowReadsAsTheExchangeWent) {
    openLine();
    // A fatal assertion inside the case returns only from its lambda; the checks below still run.
    GetParam().act(*this);
    const QString origin = QString::fromLatin1(GetParam().origin);
    const QString command = QString::fromLatin1(GetParam().command);
    // The size is compared first so that a row with too few cells is never indexed. The references
    // captured here stay valid because the wait ends before this statement does.
    const auto row = waitForAccessibleRow(table(), [&](const QStringList& cells) {
        return cells.size() == ExchangeLogModel::ColumnCount &&
               cells[ExchangeLogModel::Origin] == origin &&
               cells[ExchangeLogModel::Command] == command;
    });
    ASSERT_TRUE(row.has_value()) << "no " << GetParam().origin << " row for " << GetParam().command;
    const QStringList& cells = *row;
    EXPECT_EQ(cells[ExchangeLogModel::Sent].toStdString(), GetParam().sent);
    EXPECT_EQ(cells[ExchangeLogModel::Outcome].toStdString(), GetParam().outcome);
    // Anchored at both ends, so "ack" does not pass for a longer text that merely contains it.
    const QRegularExpression decoded(
        QRegularExpression::anchoredPattern(QString::fromLatin1(GetParam().decoded)));
    EXPECT_TRUE(decoded.match(cells[ExchangeLogModel::Decoded]).hasMatch())
        << cells[ExchangeLogModel::Decoded].toStdString() << " is not " << GetParam().decoded;
    // The time to the millisecond, and a round trip in ms.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\d\d:\d\d:\d\d\.\d\d\d)"))
                    .match(cells[ExchangeLogModel::Time])
                    .hasMatch())
        << cells[ExchangeLogModel::Time].toStdString();
    // Holds for every case in the table, those without a reply included.
    EXPECT_TRUE(cells[ExchangeLogModel::RoundTrip].contains(QStringLiteral(" ms")))
        << cells[ExchangeLogModel::RoundTrip].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessibleLogRows,
    ::testing::Values(
        AccessibleRowCase{"ClickStop",
                          [](AccessibleLogTest& t) {
                              t.rig->controller.issueCommand(Transport::Stop);
                              t.rig->settle();
                          },
                          "click", "Stop", "20 00 20", "ack", "ack"},
        AccessibleRowCase{"PollDeviceType", [](AccessibleLogTest& t) { t.poll(1); }, "poll",
                          "Device Type Request", "00 11 11", "reply",
                          "model BVW-40 \\(code 2001\\)"},
        AccessibleRowCase{"PollTimeCode", [](AccessibleLogTest& t) { t.poll(2); }, "poll",
                          "Current Time Sense (LTC)", "61 0c 01 6e", "reply",
                          "LTC \\d\\d:\\d\\d:\\d\\d:\\d\\d"},
        AccessibleRowCase{"PollStatusAfterPlay",
                          [](AccessibleLogTest& t) {
                              // Play goes first so that the status sense, the fourth poll step,
                              // finds PLAY set. The pattern wants nine hex bytes, for bytes 0 to
                              // 8, and PLAY among both the set and the changed bits.
                              t.rig->controller.issueCommand(Transport::Play);
                              t.rig->settle();
                              t.poll(4);
                          },
                          "poll", "Status Sense (bytes 0-8)", "61 20 09 8a", "reply",
                          "status bytes 0-8: ( ?[0-9a-f]{2}){9}; set: .*\\bPLAY\\b.*; "
                          "changed: .*\\+PLAY\\b.*"},
        AccessibleRowCase{"SilentDeck",
                          [](AccessibleLogTest& t) {
                              // The deck falls silent only after the line is open, so what fails
                              // is the exchange and not the opening.
                              t.withDeck([](emulator::DeckOptions& o) { o.silent = true; });
                              t.rig->controller.issueCommand(Transport::Play);
                              t.rig->settle();
                          },
                          "click", "Play", "20 01 21", "no reply", ""},
        AccessibleRowCase{"SilentDeckWhilePolling",
                          [](AccessibleLogTest& t) {
                              t.withDeck([](emulator::DeckOptions& o) { o.silent = true; });
                              t.poll(1);
                          },
                          "poll", "Device Type Request", "00 11 11", "no reply", ""},
        AccessibleRowCase{"NakWithItsBitsNamed",
                          [](AccessibleLogTest& t) {
                              t.withDeck([](emulator::DeckOptions& o) { o.nakAll = true; });
                              t.rig->controller.issueCommand(Transport::Play);
                              t.rig->settle();
                          },
                          "click", "Play", "20 01 21", "nak", "nak: undefined command"},
        AccessibleRowCase{"ShortReply",
                          [](AccessibleLogTest& t) {
                              // The reply to this request is five bytes long; cut to three, it
                              // must read as "3 of 5 bytes".
                              t.withDeck([](emulator::DeckOptions& o) { o.truncate = 3; });
                              // Polling sends this same command, so here the origin "click" is
                              // what marks the row as issued by hand.
                              t.rig->controller.issueCommand(kDeviceTypeRequestIndex);
                              t.rig->settle();
                          },
                          "click", "Device Type Request", "00 11 11", "short reply",
                          "short reply: 3 of 5 bytes"},
        AccessibleRowCase{"WriteRefused",
                          [](AccessibleLogTest& t) {
                              // The write fails with EAGAIN, yet the row must still show the
                              // command's bytes under Sent.
                              t.rig->syscalls.fail(SeamSyscalls::Write, EAGAIN);
                              t.rig->controller.issueCommand(Transport::Play);
                              t.rig->settle();
                          },
                          "click", "Play", "20 01 21", "write failed", ""},
        AccessibleRowCase{"DeckVanishesBeforeAClick",
                          [](AccessibleLogTest& t) {
                              // Destroys the deck while the line is open. The pointer is empty
                              // from here on, so withDeck() must not follow.
                              t.deck.reset();
                              t.rig->controller.issueCommand(Transport::Play);
                              t.rig->settle();
                          },
                          "click", "Play", "20 01 21", "line lost", ""},
        AccessibleRowCase{"DeckVanishesWhilePolling",
                          [](AccessibleLogTest& t) {
                              // Uses up the device type request, so that the step which meets the
                              // missing deck is the time sense.
                              t.poll(1);
                              t.deck.reset();
                              // The poll timer must still fire once with the deck gone; that
                              // firing is what finds the line lost.
                              ASSERT_EQ(t.rig->timers.advance(1.0), 1);
                          },
                          "poll", "Current Time Sense (LTC)", "61 0c 01 6e", "line lost", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Every exchange is a row, in order, with nothing hidden by default: a click
// among poll steps reads back in its place.
TEST_F(AccessibleLogTest, ClicksAndPollStepsReadBackInOrder) {
    openLine();
    poll(3);
    rig->controller.issueCommand(Transport::Play);
    rig->settle();
    // Goes on with the fourth poll step, the status sense, as though the click had not come
    // between.
    poll(1);
    const char* const expected[][2] = {{"poll", "Device Type Request"},
                                       {"poll", "Current Time Sense (LTC)"},
                                       {"poll", "Current Time Sense (LTC)"},
                                       {"click", "Play"},
                                       {"poll", "Status Sense (bytes 0-8)"}};
    // Rows reach the view in batches, so the test waits for them. At least five ends the wait even
    // if there are too many, which the exact count below then reports.
    ASSERT_TRUE(runEventsUntil([&] { return accessibleRows(table()).size() >= 5; }));
    const std::vector<QStringList> rows = accessibleRows(table());
    // Fatal, because the loop indexes the five expected entries by row number.
    ASSERT_EQ(rows.size(), 5U);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][ExchangeLogModel::Origin].toStdString(), expected[i][0]) << i;
        EXPECT_EQ(rows[i][ExchangeLogModel::Command].toStdString(), expected[i][1]) << i;
    }
    // Row 3, counted from zero, is the click.
    EXPECT_EQ(rows[3][ExchangeLogModel::Outcome], QStringLiteral("ack"));
}

} // namespace
} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// The exchange log pane, its statistics and the deck's status bits in the
// window offscreen, against the emulated deck on a pseudo-terminal; the log's
// ring, filter, copy and save on their own.
#include "app/serial_controller.h"
#include "panel/deckhand_window.h"
#include "panel/exchange_log_pane.h"
#include "panel/exchange_log_save.h"
#include "panel/status_bits_view.h"
#include "protocol/bit_names.h"
#include "protocol/catalogue.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace deckhand::test {
namespace {

// The window on a controller whose first port is the emulated deck (under a
// link of its own) and whose second does not exist.
class LogWindowTest : public ::testing::Test, public ShownWindow<Syscalls> {
protected:
    // The order matters: a QApplication has to exist before any widget, the links are made from
    // the deck's path, and the window is given the link paths last. The ASSERT_NO_FATAL_FAILURE
    // wrapper is needed because a fatal failure inside showWindow only returns from showWindow,
    // not from here.
    void SetUp() override {
        qtApp();
        deck = std::make_unique<DeckOnPty>();
        ASSERT_TRUE(deck->ok());
        links = std::make_unique<DeckLinkDir>(deck->path());
        ASSERT_TRUE(links->ok());
        linkDir = links->dir();
        deckLink = links->deckLink();
        ASSERT_NO_FATAL_FAILURE(showWindow({deckLink, links->goneLink()}));
    }

    // The window goes first, while the deck and the links it was given still exist. Resetting the
    // deck again is harmless after a test that has already dropped it.
    void TearDown() override {
        closeWindow();
        deck.reset();
        links.reset();
    }

    // toggleLine works both ways, so call this only while the line is closed; on an open line it
    // would close it and the descriptor check would fail.
    void openLine() {
        rig->controller.toggleLine();
        ASSERT_GE(rig->controller.fileDescriptor(), 0);
    }
    // The model's live records, not a copy: they change as exchanges arrive. What the filters
    // leave visible is read from the table's own model instead.
    const std::deque<ExchangeRecord>& rows() { return window->exchangeLog().model().records(); }
    std::string field(const char* name) {
        return window->findChild<QLineEdit*>(QString::fromLatin1(name))->text().toStdString();
    }
    // A missing label and an empty one both give an empty string, so a test for "" holds whether
    // the label is blanked or taken away.
    std::string lineState() {
        auto* label = window->statusBar()->findChild<QLabel*>(QStringLiteral("lineState"));
        return label == nullptr ? std::string() : label->text().toStdString();
    }

    std::unique_ptr<DeckOnPty> deck;
    std::unique_ptr<DeckLinkDir> links;
    std::string linkDir;
    std::string deckLink;
};

TEST_F(LogWindowTest, TheDocksAreNamedAndToggledFromTheViewMenu) {
    ASSERT_NE(window->exchangeLogDock(), nullptr);
    EXPECT_TRUE(window->exchangeLogDock()->isVisible());
    EXPECT_EQ(window->exchangeLog().accessibleName(), QStringLiteral("Exchange log"));
    EXPECT_EQ(window->statusBits().accessibleName(), QStringLiteral("Deck status bits"));
    // The dock's own action flips its visibility, so the second trigger below has to bring back
    // the state the test began with.
    window->exchangeLogDock()->toggleViewAction()->trigger();
    EXPECT_FALSE(window->exchangeLogDock()->isVisible());
    window->exchangeLogDock()->toggleViewAction()->trigger();
    EXPECT_TRUE(window->exchangeLogDock()->isVisible());
    EXPECT_NE(window->findChild<QAction*>(QStringLiteral("actionSaveLog")), nullptr);
}

TEST_F(LogWindowTest, AClickGivesOneRowWithItsMeaning) {
    openLine();
    rig->controller.issueCommand(Transport::Play);
    // The command's reply comes back over the pseudo-terminal, so the exchange is given time to
    // finish before the rows are counted.
    rig->settle();
    ASSERT_EQ(rows().size(), 1U);
    const ExchangeRecord& r = rows().back();
    EXPECT_EQ(r.origin, "click");
    EXPECT_EQ(r.source, deckLink);
    EXPECT_EQ(r.command, "Play");
    // The last byte of each frame is the sum of those before it: 0x20 + 0x01 = 0x21 here, and 0x10
    // + 0x01 = 0x11 in the reply.
    EXPECT_EQ(spacedHex(r.sent), "20 01 21");
    EXPECT_EQ(spacedHex(r.reply), "10 01 11");
    EXPECT_EQ(r.outcome, "ack");
    // The window's own fields are as they always were.
    EXPECT_EQ(field("rcvStatus"), "0x10  01  11    (Ack)");
    auto* table = window->exchangeLog().table();
    EXPECT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, ExchangeLogModel::Command).data().toString(),
              QStringLiteral("Play"));
    // The time is measured, so its digits differ from run to run. Only the ending is compared, and
    // it is chosen by the record's own overBudget flag, so a slow machine does not fail the test.
    EXPECT_TRUE(window->exchangeLog()
                    .table()
                    ->model()
                    ->index(0, ExchangeLogModel::RoundTrip)
                    .data()
                    .toString()
                    .endsWith(r.overBudget ? QStringLiteral("ms (late)") : QStringLiteral(" ms")));
}

TEST_F(LogWindowTest, PollStepsGiveRowsThatCanBeHidden) {
    openLine();
    // One request issued by hand before polling starts, so that the log has a row of another
    // origin when the polls are hidden.
    rig->controller.issueCommand(kDeviceTypeRequestIndex);
    rig->settle();
    rig->controller.switchAutoStatus(1);
    for (int step = 0; step < 4; ++step)
        ASSERT_EQ(rig->timers.advance(0.2), 1);
    // One row from the request and one from each of the four poll steps: 1 + 4 = 5.
    ASSERT_EQ(rows().size(), 5U);
    // Starts at 1 because row 0 is the request issued by hand.
    for (size_t i = 1; i < rows().size(); ++i) {
        EXPECT_EQ(rows()[i].origin, "poll");
        EXPECT_EQ(rows()[i].outcome, "reply") << i;
    }
    EXPECT_EQ(rows()[1].model, "BVW-40");
    EXPECT_EQ(rows()[2].timeSource, "LTC");

    window->exchangeLog().hidePollsBox()->click();
    // Hiding the four polls leaves 5 - 4 = 1 row. The second click has to bring all five back,
    // which shows that the rows were filtered and not removed.
    EXPECT_EQ(window->exchangeLog().table()->model()->rowCount(), 1);
    window->exchangeLog().hidePollsBox()->click();
    EXPECT_EQ(window->exchangeLog().table()->model()->rowCount(), 5);

    // Lower case on purpose: the text in the row is "BVW-40", so the match must ignore case. The
    // field is cleared afterwards so that the filter does not outlast this step.
    window->exchangeLog().searchField()->setText(QStringLiteral("bvw"));
    EXPECT_EQ(window->exchangeLog().table()->model()->rowCount(), 2);
    window->exchangeLog().searchField()->clear();

    // A paused pane must hold an exchange back rather than lose it: the count stays at 5 during
    // the poll and becomes 6 as soon as the button is clicked again.
    window->exchangeLog().pauseButton()->click();
    ASSERT_EQ(rig->timers.advance(0.2), 1);
    EXPECT_EQ(rows().size(), 5U);
    window->exchangeLog().pauseButton()->click();
    EXPECT_EQ(rows().size(), 6U);

    // Brings the label up to date by hand, so the check does not depend on when the pane would
    // next do so.
    window->exchangeLog().refreshStatistics();
    EXPECT_TRUE(
        window->exchangeLog().statisticsLabel()->text().startsWith(QStringLiteral("Exchanges: 6")));
    // No refreshStatistics call follows, so clearing must itself put the label back to zero.
    window->exchangeLog().clearButton()->click();
    EXPECT_EQ(rows().size(), 0U);
    EXPECT_TRUE(
        window->exchangeLog().statisticsLabel()->text().startsWith(QStringLiteral("Exchanges: 0")));
}

// How the deck is told to misbehave, with the outcome and decoded text its row must then show. The
// name becomes part of the test's name.
struct FaultCase {
    const char* name;
    emulator::DeckOptions options;
    const char* outcome;
    const char* decoded;
};

class LogFaultTest : public LogWindowTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LogFaultTest, TheDecksFaultIsTheRowsOutcome) {
    openLine();
    // Set once the line is open and before the command goes out, so that the fault meets the Play
    // exchange.
    deck->setOptions(GetParam().options);
    rig->controller.issueCommand(Transport::Play);
    rig->settle();
    ASSERT_EQ(rows().size(), 1U);
    EXPECT_EQ(rows().back().outcome, GetParam().outcome);
    EXPECT_EQ(rows().back().decoded, GetParam().decoded);
}

emulator::DeckOptions silentDeck() {
    emulator::DeckOptions options;
    options.silent = true;
    return options;
}
emulator::DeckOptions nakDeck() {
    emulator::DeckOptions options;
    options.nakAll = true;
    return options;
}
emulator::DeckOptions truncatingDeck() {
    emulator::DeckOptions options;
    // The normal answer to Play is the three bytes 10 01 11; cutting it to two gives the expected
    // "short reply: 2 of 3 bytes".
    options.truncate = 2;
    return options;
}

// The lambda names each case after its name field, as in
// Table/LogFaultTest.TheDecksFaultIsTheRowsOutcome/Silent. GoogleTest needs such names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, LogFaultTest,
                         ::testing::Values(FaultCase{"Silent", silentDeck(), "no reply", ""},
                                           FaultCase{"NakAll", nakDeck(), "nak",
                                                     "nak: undefined command"},
                                           FaultCase{"Truncated", truncatingDeck(), "short reply",
                                                     "short reply: 2 of 3 bytes"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWindowTest, ADeckThatVanishesGivesALineLostRow) {
    openLine();
    rig->controller.switchAutoStatus(1);
    ASSERT_EQ(rig->timers.advance(0.2), 1);
    // Destroys the deck while the line is open and polling. The first poll has already given a
    // row, so the one that meets the dead line is the second and last.
    deck.reset();
    EXPECT_EQ(rig->timers.advance(1.0), 1);
    ASSERT_EQ(rows().size(), 2U);
    EXPECT_EQ(rows().back().outcome, "line lost");
    EXPECT_EQ(rows().back().origin, "poll");
    // Losing the line must also close it: the descriptor is back at -1 without toggleLine being
    // called.
    EXPECT_EQ(rig->controller.fileDescriptor(), -1);
}

TEST_F(LogWindowTest, AStatusReplyLightsItsBits) {
    openLine();
    // Play comes first so that the status reply has at least the PLAY bit to light; the status
    // request then fetches it.
    rig->controller.issueCommand(Transport::Play);
    rig->settle();
    rig->controller.issueCommand(kStatusSenseIndex);
    rig->settle();
    ASSERT_EQ(rows().back().outcome, "reply");
    // The expected bits come from the deck's own state, taken after the reply, and not from a
    // table written here.
    const emulator::Deck state = deck->deck();
    StatusBitsView& view = window->statusBits();
    int lit = 0;
    for (int byte = 0; byte < 9; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            // A position without a known name has no label in the grid, and asking for one must
            // give null rather than an empty label.
            if (knownStatusBitName(byte, bit).empty()) {
                EXPECT_EQ(view.bitLabel(byte, bit), nullptr);
                continue;
            }
            ASSERT_NE(view.bitLabel(byte, bit), nullptr) << byte << " " << bit;
            // Bit 0 is the lowest: bit 0 tests the mask 0x01 and bit 5 the mask 0x20.
            const bool set = (state.statusByte(byte) & (1U << bit)) != 0;
            EXPECT_EQ(view.isLit(byte, bit), set) << statusBitName(byte, bit);
            EXPECT_EQ(view.bitLabel(byte, bit)->accessibleDescription(),
                      set ? QStringLiteral("set") : QStringLiteral("clear"));
            lit += set ? 1 : 0;
        }
    // The loop would also pass if the deck and the grid were both entirely clear, so one bit that
    // must be set is named outright.
    EXPECT_TRUE(view.isLit(1, 0)); // PLAY
    EXPECT_GE(lit, 1);
}

// Every named bit of the grid is shown clear: not lit, described as clear
// and drawn in the clear look.
void expectAllClear(const StatusBitsView& view) {
    for (int byte = 0; byte < kNamedStatusBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const QLabel* label = view.bitLabel(byte, bit);
            // Positions without a name have no label, so there is nothing to check there.
            if (label == nullptr) continue;
            // Adds the bit's name to a failure below, which would otherwise give only the line in
            // this shared helper.
            SCOPED_TRACE(statusBitName(byte, bit));
            EXPECT_FALSE(view.isLit(byte, bit));
            EXPECT_EQ(label->accessibleDescription(), QStringLiteral("clear"));
            EXPECT_FALSE(label->font().bold());
        }
}

// Each way the line closes, with bits lit before it.
struct CloseCase {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. What a case needs
    // therefore comes in as arguments, the deck by reference to its owning pointer so that a case
    // can destroy it.
    void (*close)(ControllerOnFakes<Syscalls>& rig, std::unique_ptr<DeckOnPty>& deck);
};

class StatusClearTest : public LogWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(StatusClearTest, TheGridShowsEveryBitClearOnceTheLineCloses) {
    openLine();
    rig->controller.issueCommand(Transport::Play);
    rig->settle();
    rig->controller.issueCommand(kStatusSenseIndex);
    rig->settle();
    StatusBitsView& view = window->statusBits();
    // Proves that something is lit before the line closes; without it a grid that never lights up
    // would pass the check at the end.
    ASSERT_TRUE(view.isLit(1, 0)); // PLAY
    ASSERT_EQ(view.bitLabel(1, 0)->accessibleDescription(), QStringLiteral("set"));

    GetParam().close(*rig, deck);
    // Makes sure that the case really closed the line before the grid is judged.
    ASSERT_EQ(rig->controller.fileDescriptor(), -1);
    expectAllClear(view);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusClearTest,
    ::testing::Values(
        CloseCase{"CloseButton", [](ControllerOnFakes<Syscalls>& rig,
                                    std::unique_ptr<DeckOnPty>&) { rig.controller.toggleLine(); }},
        CloseCase{"AnotherPortChosen",
                  [](ControllerOnFakes<Syscalls>& rig, std::unique_ptr<DeckOnPty>&) {
                      // Port 1 is the link that leads nowhere. Choosing it while port 0 is open
                      // must close the line, with no call to toggleLine.
                      rig.controller.choosePort(1);
                  }},
        CloseCase{"DeckVanishes",
                  [](ControllerOnFakes<Syscalls>& rig, std::unique_ptr<DeckOnPty>& deck) {
                      // The deck is dropped first, then a command is issued so that the controller
                      // uses the dead line and finds the loss; settling lets it finish closing.
                      deck.reset();
                      rig.controller.issueCommand(Transport::Stop);
                      rig.settle();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWindowTest, AReopenedLineLightsTheGridAgain) {
    openLine();
    rig->controller.issueCommand(Transport::Play);
    rig->settle();
    rig->controller.issueCommand(kStatusSenseIndex);
    rig->settle();
    // Closes the line but leaves the deck running, so it keeps its state. That is why no second
    // Play is needed after the line is opened again.
    rig->controller.toggleLine();
    expectAllClear(window->statusBits());
    openLine();
    rig->controller.issueCommand(kStatusSenseIndex);
    rig->settle();
    EXPECT_TRUE(window->statusBits().isLit(1, 0)); // PLAY, still playing
}

// How a bit is drawn: its fill at the top edge, its text colour and weight.
struct LookCase {
    const char* name;
    int byte;
    int bit;
    // The whole byte, not the one bit: 0x20 sets bit 5 and leaves bit 0 clear.
    uint8_t value; // the status byte shown
    QColor edge;   // an invalid colour: the palette's mid tone
    QColor text;   // an invalid colour: the palette's mid tone
    bool bold;
};

class StatusLookTest : public LogWindowTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(StatusLookTest, EachBitIsDrawnAsItsStateSays) {
    const LookCase& c = GetParam();
    StatusBitsView& view = window->statusBits();
    // Feeds one byte straight to the view, starting at the byte under test, so the look is checked
    // without opening the line.
    view.showStatus(c.byte, &c.value, 1);
    QLabel* label = view.bitLabel(c.byte, c.bit);
    ASSERT_NE(label, nullptr);
    // Read from the label itself, so the expected outline colour follows whatever palette the
    // platform gives.
    const QColor mid = label->palette().color(QPalette::Mid);
    const QImage image = label->grab().toImage();
    ASSERT_GT(image.width(), 6);
    // The middle of the top edge: the outline's pixel, inside a filled box.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0).name(),
              (c.edge.isValid() ? c.edge : mid).name());
    // A filled box has its colour in the second pixel row too, which tells it from a mere outline
    // of that colour. For outlined bits only the edge itself is checked.
    if (c.edge.isValid()) {
        EXPECT_EQ(image.pixelColor(image.width() / 2, 1).name(), c.edge.name());
    }
    // Goes through the label's foreground role, so it finds the colour in use whichever palette
    // role the view draws text with.
    EXPECT_EQ(label->palette().color(label->foregroundRole()).name(),
              (c.text.isValid() ? c.text : mid).name());
    EXPECT_EQ(label->font().bold(), c.bold);
    EXPECT_EQ(label->accessibleName(), QString::fromStdString(statusBitName(c.byte, c.bit)));
}

// The two clear cases use a non-zero byte with another bit set: 0x20 while looking at bit 0, and
// 0x80 likewise. A view that lit a label for any non-zero byte would fail them.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLookTest,
    ::testing::Values(
        LookCase{"LocalSetIsAnAlarm", 0, 0, 0x01, QColor(0xc6, 0x28, 0x28), Qt::white, true},
        LookCase{"CassetteOutSetIsAnAlarm", 0, 5, 0x20, QColor(0xc6, 0x28, 0x28), Qt::white, true},
        LookCase{"PlaySetIsGreen", 1, 0, 0x01, QColor(0x2e, 0x7d, 0x32), Qt::white, false},
        LookCase{"LocalClearIsOutlined", 0, 0, 0x20, QColor(), QColor(), false},
        LookCase{"PlayClearIsOutlined", 1, 0, 0x80, QColor(), QColor(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogWindowTest, TheStatusBarSaysWhyAnOpenFailedAndWhatIsOpen) {
    rig->controller.choosePort(1);
    rig->controller.toggleLine();
    EXPECT_EQ(field("portStatus"), "Serial port in use");
    EXPECT_EQ(lineState(), "Cannot open " + linkDir + "/ttyGone: no such device (unplugged?)");
    // After the failed open the line is still closed, so choosing the good port and toggling once
    // opens it. The text must then change from the reason to the port and its settings.
    rig->controller.choosePort(0);
    rig->controller.toggleLine();
    EXPECT_EQ(lineState(), deckLink + " \u2014 38400 8O1");
    rig->controller.toggleLine();
    EXPECT_EQ(lineState(), "");
}

TEST_F(LogWindowTest, ALineHeldByAnotherProgramIsSaidSo) {
    // A second controller on the same link opens it first, so the window's attempt below is the
    // one that is turned away.
    ControllerOnFakes<Syscalls> other(std::vector<std::optional<std::string>>{deckLink});
    other.controller.start();
    other.controller.toggleLine();
    ASSERT_GE(other.controller.fileDescriptor(), 0);
    rig->controller.toggleLine();
    EXPECT_EQ(field("portStatus"), "Serial port in use");
    // The holder is this very process, which is never named.
    EXPECT_EQ(lineState(), "Cannot open " + deckLink + ": held by another program");
    other.controller.shutDown();
}

// The pane on its own.
ExchangeRecord record(int n, const char* origin, const char* outcome, uint64_t us) {
    ExchangeRecord r;
    // Each record is n milliseconds after a fixed moment, so its time depends only on its
    // arguments and not on the clock.
    r.wallClockMs = 1'700'000'000'000 + n;
    r.origin = origin;
    r.source = "/dev/ttyUSB0";
    r.command = "Play";
    r.sent = {0x20, 0x01, 0x21};
    r.reply = {0x10, 0x01, 0x11};
    r.outcome = outcome;
    // Carries the record's number, which lets a test tell which rows were kept, dropped or copied.
    r.decoded = "row " + std::to_string(n);
    r.roundTripUs = us;
    // Strictly above the budget counts as late: in these tests 2000 us is in time and 12000 us is
    // late.
    r.overBudget = us > kReplyBudgetUs;
    return r;
}

TEST(ExchangeLogRing, KeepsAtMostItsCapacityDroppingTheOldest) {
    qtApp();
    ExchangeLogPane pane(200);
    for (int n = 0; n < 450; ++n)
        pane.exchanged(record(n, "poll", "ack", 1000));
    const auto& kept = pane.model().records();
    EXPECT_LE(kept.size(), 200U);
    // The size may fall a little short of the capacity, which leaves room for dropping more than
    // one old row at a time.
    EXPECT_GE(kept.size(), 198U);
    EXPECT_EQ(kept.back().decoded, "row 449");
    // Worked out from the size actually kept: with 200 rows the oldest is 450 - 200 = row 250,
    // with 198 it is row 252. Together with the newest row this shows that only the old end was
    // cut.
    EXPECT_EQ(kept.front().decoded, "row " + std::to_string(450 - kept.size()));
}

TEST(ExchangeLogRing, FollowsTheNewestRowUnlessScrolledAway) {
    qtApp();
    ExchangeLogPane pane(1000);
    // Too low to show 100 rows at once, so the scroll bar gets a range to move in.
    pane.resize(600, 200);
    pane.show();
    for (int n = 0; n < 100; ++n)
        pane.exchanged(record(n, "click", "ack", 1000));
    QScrollBar* bar = pane.table()->verticalScrollBar();
    // The scroll bar's range and position may settle only after events have run, so the test waits
    // for them instead of reading them at once.
    ASSERT_TRUE(
        runEventsUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_TRUE(pane.followsNewest());
    bar->setValue(0);
    EXPECT_FALSE(pane.followsNewest());
    pane.exchanged(record(100, "click", "ack", 1000));
    // Gives a late scroll the chance to happen; checked at once, the bar could still be at 0 and
    // move afterwards.
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    EXPECT_TRUE(pane.followsNewest());
}

TEST(ExchangeLogCopy, SelectedRowsAreTabSeparatedLines) {
    qtApp();
    ExchangeLogPane pane(100);
    for (int n = 0; n < 3; ++n)
        pane.exchanged(record(n, "click", "ack", 12000));
    // Row 2 is selected before row 0, yet the copied lines must come out in the table's order. The
    // Select flag adds to the selection, so the second call keeps the first row.
    pane.table()->selectionModel()->select(pane.table()->model()->index(2, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    pane.table()->selectionModel()->select(pane.table()->model()->index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Dropping empty parts keeps a line break at the end of the text from counting as a third
    // line.
    const QStringList lines = pane.selectedRowsText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QStringList cells = lines[0].split(QLatin1Char('\t'));
    // Has to hold before the cells are indexed by column below.
    ASSERT_EQ(cells.size(), ExchangeLogModel::ColumnCount);
    EXPECT_EQ(cells[ExchangeLogModel::Decoded], QStringLiteral("row 0"));
    EXPECT_EQ(cells[ExchangeLogModel::Sent], QStringLiteral("20 01 21"));
    EXPECT_EQ(cells[ExchangeLogModel::RoundTrip], QStringLiteral("12.00 ms (late)"));
    EXPECT_EQ(lines[1].split(QLatin1Char('\t'))[ExchangeLogModel::Decoded],
              QStringLiteral("row 2"));
}

struct StatisticsCase {
    const char* name;
    std::vector<ExchangeRecord> records;
    const char* text;
};

class ExchangeStatisticsText : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(ExchangeStatisticsText, CountsAndRoundTrips) {
    qtApp();
    const auto& records = GetParam().records;
    // The cases list their records in a vector, while the statistics are taken over a deque like
    // the one the model keeps.
    const std::deque<ExchangeRecord> kept(records.begin(), records.end());
    EXPECT_EQ(statisticsText(exchangeStatistics(kept)).toStdString(), GetParam().text);
}

// In the mixed case the exchange without a reply adds nothing to the round trips, so the maximum
// is 12.00 and not 50.00, yet it counts as over budget: 50 ms and 12 ms make 2. The median 3.00 is
// a measured value, not the mean of 3 and 4. With no records the times are dashes, not zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeStatisticsText,
    ::testing::Values(
        StatisticsCase{"Empty",
                       {},
                       "Exchanges: 0   No reply: 0   NAK: 0   Round trip min/median/max: - / - / - "
                       "ms   Over 9 ms: 0"},
        StatisticsCase{"Mixed",
                       {record(0, "poll", "ack", 2000), record(1, "poll", "no reply", 50000),
                        record(2, "click", "nak", 4000), record(3, "poll", "reply", 12000),
                        record(4, "poll", "reply", 3000)},
                       "Exchanges: 5   No reply: 1   NAK: 1   Round trip min/median/max: 2.00 / "
                       "3.00 / 12.00 ms   Over 9 ms: 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A scratch directory for saving.
struct SaveDir {
    SaveDir() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char pattern[] = "/tmp/deckhand-save-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~SaveDir() { std::filesystem::remove_all(path); }
    // A copy would have a second destructor remove the same directory, so copying is ruled out.
    SaveDir(const SaveDir&) = delete;
    SaveDir& operator=(const SaveDir&) = delete;
    // The order of a directory listing is not specified; the tests compare it only with a list of
    // one name.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::filesystem::path path;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExchangeLogSave, JsonLinesReadBackThroughAParserAndReplaceAnExistingFile) {
    SaveDir dir;
    const auto target = dir.path / "log.jsonl";
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the save. Any of it left over would make the parser below throw.
    std::ofstream(target) << "old contents that are much longer than nothing\n";
    const std::deque<ExchangeRecord> records = {record(0, "click", "ack", 2000),
                                                record(1, "poll", "reply", 12000)};
    const QString path = QString::fromStdString(target.string());
    // An empty string means success; otherwise the error text shows up in the failure message.
    ASSERT_EQ(saveExchangeLog(records, path, logFormatFor(path)).toStdString(), "");
    std::istringstream lines(readAll(target));
    std::string line;
    std::vector<nlohmann::json> parsed;
    while (std::getline(lines, line))
        parsed.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(parsed.size(), 2U);
    EXPECT_EQ(parsed[0].at("origin"), "click");
    EXPECT_EQ(parsed[1].at("over_budget"), true);
    EXPECT_EQ(parsed[1].at("round_trip_us"), 12000);
    // The log is the only file left, so nothing used on the way to replacing it stays behind.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"log.jsonl"});
}

TEST(ExchangeLogSave, CsvHasTheFullHeaderAndOneRowEach) {
    SaveDir dir;
    const auto target = dir.path / "log.csv";
    const QString path = QString::fromStdString(target.string());
    ASSERT_EQ(logFormatFor(path), LogFormat::Csv);
    ASSERT_EQ(
        saveExchangeLog({record(0, "click", "ack", 2000)}, path, LogFormat::Csv).toStdString(), "");
    // The whole file is compared, including the line break after the last row. Building the record
    // again is fine, as the same arguments give an equal record.
    EXPECT_EQ(readAll(target),
              csvHeaderFull() + "\n" + csvLineFull(record(0, "click", "ack", 2000)) + "\n");
}

TEST(ExchangeLogSave, AnUnwritablePlaceSaysWhyAndLeavesNothing) {
    // Not even root may make files in /proc.
    const QString path = QStringLiteral("/proc/deckhand-log-test.csv");
    const QString error = saveExchangeLog({record(0, "click", "ack", 2000)}, path, LogFormat::Csv);
    // Only the fixed start is compared; the reason after the colon is left open.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not save the log to ") + path + ": "))
        << error.toStdString();
    EXPECT_FALSE(std::filesystem::exists("/proc/deckhand-log-test.csv"));
}

TEST(ExchangeLogSave, APathTakenByADirectoryIsRefusedAndLeftAlone) {
    SaveDir dir;
    const auto target = dir.path / "log.csv";
    std::filesystem::create_directory(target);
    // A file inside shows whether the directory was emptied or replaced, which its mere existence
    // would not.
    std::ofstream(target / "inside") << "kept\n";
    const QString error = saveExchangeLog({record(0, "click", "ack", 2000)},
                                          QString::fromStdString(target.string()), LogFormat::Csv);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(readAll(target / "inside"), "kept\n");
    // No temporary file is left beside it.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"log.csv"});
}

struct FormatCase {
    const char* path;
    // The file dialog's filter text, which matters only when the path has no extension to decide
    // by.
    const char* filter;
    LogFormat format;
};

class SaveFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SaveFormats, FollowTheExtensionThenTheFilter) {
    EXPECT_EQ(
        logFormatFor(QString::fromLatin1(GetParam().path), QString::fromLatin1(GetParam().filter)),
        GetParam().format);
}

// The extension wins over a filter that disagrees, and its case is ignored: a.CSV with the JSON
// Lines filter is still CSV. With neither extension nor filter the format is JSON Lines.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFormats,
    ::testing::Values(FormatCase{"a.csv", "", LogFormat::Csv},
                      FormatCase{"a.CSV", "JSON Lines (*.jsonl)", LogFormat::Csv},
                      FormatCase{"a.jsonl", "CSV (*.csv)", LogFormat::JsonLines},
                      FormatCase{"a.json", "", LogFormat::JsonLines},
                      FormatCase{"a", "CSV (*.csv)", LogFormat::Csv},
                      FormatCase{"a", "", LogFormat::JsonLines}));

} // namespace
} // namespace deckhand::test

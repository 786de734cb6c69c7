// SPDX-License-Identifier: MIT
// Abandoning an exchange in flight on a real pseudo-terminal: every way the
// line is let go closes it at once, puts its settings back, logs the
// exchange as cancelled and leaves nothing half-read for the next open.
#include "line/line_fixture.h"
#include "protocol/catalogue.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using emulator::DeckOptions;
using std::chrono::milliseconds;

struct KeptRecords final : ExchangeObserver {
    void exchanged(const ExchangeRecord& record) override { records.push_back(record); }
    std::vector<ExchangeRecord> records;
};

// A second descriptor on the deck's line, to read its settings as they stand.
class SettingsProbe {
public:
    explicit SettingsProbe(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~SettingsProbe() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SettingsProbe(const SettingsProbe&) = delete;
    SettingsProbe& operator=(const SettingsProbe&) = delete;
    bool ok() const { return m_fd >= 0; }
    struct termios settings() const {
        return settingsOf(m_fd);
    }

private:
    int m_fd;
};

struct LetGo {
    const char* name;
    std::function<void(SerialController&)> act;
    bool pollStep; // the exchange in flight is a poll step, not a click
};

void PrintTo(const LetGo& c, std::ostream* os) {
    *os << c.name;
}

class Abandoning : public ::testing::TestWithParam<LetGo> {};

TEST_P(Abandoning, ClosesTheLineAtOnceWithItsSettingsBackAndLogsTheExchangeCancelled) {
    const LetGo& c = GetParam();
    DeckOptions silent;
    silent.silent = true;
    DeckOnPty deck(silent);
    BarePty other;
    ASSERT_TRUE(deck.ok());
    ASSERT_TRUE(other.ok());
    SettingsProbe probe(deck.path());
    ASSERT_TRUE(probe.ok());
    const struct termios before = probe.settings();

    ControllerRig rig({deck.path(), other.path()});
    KeptRecords kept;
    rig.controller.setExchangeObserver(&kept);
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    rig.takeLog();

    if (c.pollStep) {
        rig.controller.switchAutoStatus(1);
        rig.timers.afterFiring = nullptr; // the step stays in flight
        ASSERT_EQ(rig.timers.advance(rig.controller.timerPeriod()), 1);
    } else {
        rig.controller.issueCommand(Transport::Play);
    }
    // Well into the half second the silent deck is waited for.
    rig.reactor.runUntil([] { return false; }, milliseconds(100));
    ASSERT_TRUE(rig.controller.exchangeInFlight());
    rig.controller.issueCommand(Transport::Stop); // waits for it, then goes with it
    ASSERT_EQ(rig.controller.actionsWaiting(), 1u);

    c.act(rig.controller);

    // Done by the time the action returns: no waiting out the deadline.
    EXPECT_LT(rig.controller.fileDescriptor(), 0);
    EXPECT_FALSE(rig.controller.exchangeInFlight());
    EXPECT_EQ(rig.controller.actionsWaiting(), 0u);
    EXPECT_TRUE(sameBytes(probe.settings(), before));
    ASSERT_EQ(kept.records.size(), 1u);
    EXPECT_EQ(kept.records[0].outcome, "cancelled");
    EXPECT_EQ(kept.records[0].origin, c.pollStep ? "poll" : "click");
    EXPECT_TRUE(kept.records[0].reply.empty());

    // Nothing of the abandoned exchange comes back later.
    rig.panel.portStatus.setText("");
    rig.reactor.runUntil([] { return false; }, milliseconds(700));
    EXPECT_EQ(rig.panel.portStatus.text, "");
    EXPECT_EQ(kept.records.size(), 1u);
    const std::vector<std::string> log = rig.takeLog();
    for (const std::string& line : log)
        EXPECT_EQ(line.find("awaitReply"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, Abandoning,
    ::testing::Values(
        LetGo{"CloseButton", [](SerialController& c) { c.toggleLine(); }, false},
        LetGo{"AnotherPort", [](SerialController& c) { c.choosePort(1); }, false},
        LetGo{"ReleasedInTheBackground", [](SerialController& c) { c.releaseLine(); }, false},
        LetGo{"Quitting", [](SerialController& c) { c.shutDown(); }, false},
        LetGo{"CloseDuringAPollStep", [](SerialController& c) { c.toggleLine(); }, true},
        LetGo{"QuittingDuringAPollStep", [](SerialController& c) { c.shutDown(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply cut short is abandoned with its first bytes read; the next open
// starts clean and its first exchange reads a whole acknowledge.
TEST(AbandonedShortReply, LeavesNothingForTheNextOpen) {
    DeckOptions cut;
    cut.truncate = 2;
    DeckOnPty deck(cut);
    ASSERT_TRUE(deck.ok());
    ControllerRig rig({deck.path()});
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);

    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    ASSERT_TRUE(deck.waitForCommands(1));
    rig.reactor.runUntil([] { return false; }, milliseconds(150));
    ASSERT_TRUE(rig.controller.exchangeInFlight());
    rig.controller.toggleLine();
    ASSERT_LT(rig.controller.fileDescriptor(), 0);

    deck.setOptions(DeckOptions{});
    rig.takeLog();
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    rig.controller.issueCommand(Transport::Stop);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
    EXPECT_NE(rig.panel.roundTrip.text, "--");
}

// Actions that come during an exchange run after it, in the order they came,
// and a poll step due meanwhile waits once.
TEST(ActionsDuringAnExchange, RunAfterItInOrderAndAPollStepIsNotStacked) {
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    ControllerRig rig({deck.path()});
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    rig.timers.afterFiring = nullptr;

    rig.controller.issueCommand(Transport::Play);
    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    rig.controller.issueCommand(Transport::Stop);
    rig.controller.switchAutoStatus(1);
    for (int i = 0; i < 5; ++i)
        rig.timers.advance(rig.controller.timerPeriod());
    EXPECT_EQ(rig.controller.actionsWaiting(), 3u); // two clicks and one poll step
    ASSERT_TRUE(rig.settle());
    rig.controller.switchAutoStatus(0);
    rig.controller.stopTimer();

    const std::vector<std::vector<uint8_t>> sent = deck.commands(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (std::vector<uint8_t>{0x20, 0x01, 0x21}));
    EXPECT_EQ(sent[1], (std::vector<uint8_t>{0x00, 0x11, 0x11}));
    EXPECT_EQ(sent[2], (std::vector<uint8_t>{0x20, 0x00, 0x20}));
    const Bytes firstPoll = kCommands[static_cast<size_t>(kPollSequence[0])].message;
    EXPECT_EQ(sent[3], std::vector<uint8_t>(firstPoll.begin(), firstPoll.end()));
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
}

} // namespace
} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// The same operator actions on three kinds of line to the emulated deck: its
// pseudo-terminal opened directly, and the same pseudo-terminal behind a real
// ser2net on 127.0.0.1, as raw TCP and as RFC 2217. Each gives the same
// texts, lamps, log lines and decoded results.
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "serial/network_syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"
#include "support/ser2net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace deckhand::test {
namespace {

using emulator::DeckOptions;

// The kind decides what NetworkRig puts between the controller and the deck. Raw and Rfc2217 need
// the ser2net program and are skipped where it is absent; Pty runs without it.
enum class LineKind { Pty, Raw, Rfc2217 };

// These texts open the test names, so they must differ from one another and hold only letters,
// digits and underscores, as GoogleTest requires.
const char* kindName(LineKind kind) {
    switch (kind) {
    case LineKind::Pty: return "Pty";
    case LineKind::Raw: return "Raw";
    case LineKind::Rfc2217: return "Rfc2217";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a name; this return
    // only serves a value outside the enumerators.
    return "";
}

// One action of the operator and what it must leave on the panel.
struct ActionCase {
    const char* name;
    // An empty initializer in the table gives a deck with its default options.
    DeckOptions deck;
    std::vector<int> commands; // sent one after another from the pop-up, lamps left alone
    const char* rcv;           // the receive field after the last one
    const char* portStatus;
    const char* tc;               // the time code field (dashes until a time reply)
    // Only the status reply lights a lamp in the table: PlayThenStatusSense ends with {0, 1, 0,
    // 0}, while the acknowledged play of PlayThenStop leaves all four at 0.
    std::vector<int> lamps;       // stop, play, rewind, fast forward
    // Compared whole and in order, so an unexpected extra line fails the case; an empty list means
    // the commands may log nothing but timings.
    std::vector<std::string> log; // less the two timing lines of each command
    // True where no whole reply arrives: the silent deck sends none, and the truncated one stops
    // after 5 of the 7 bytes of a time reply.
    bool dashes;                  // the round trip shows "--"
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.name;
}

// Lets a table row change one option inside an expression. The lambdas passed here must capture
// nothing, or they would not convert to a plain function pointer.
DeckOptions deckWith(void (*change)(DeckOptions&)) {
    DeckOptions options;
    change(options);
    return options;
}

// The deck first, then ser2net in front of it, then the controller: each
// goes before what it stands on.
struct NetworkRig : WithDeck {
    // The WithDeck base is built before this body runs, so the deck's path can already be handed
    // to ser2net or to the controller.
    NetworkRig(LineKind kind, const DeckOptions& options) : WithDeck(options) {
        // For Pty the server stays null, and that null is what later selects the deck's own path
        // and skips the server check in the test.
        if (kind != LineKind::Pty)
            server = std::make_unique<Ser2net>(
                deck.path(), kind == LineKind::Raw ? Ser2net::Mode::Raw : Ser2net::Mode::Rfc2217);
        // The port is all that differs between the kinds: the controller runs on NetworkSyscalls
        // even for the directly opened pseudo-terminal.
        const std::string port = server ? server->url() : deck.path();
        fakes = std::make_unique<ControllerOnFakes<NetworkSyscalls>>(
            std::vector<std::optional<std::string>>{port});
        fakes->clock.real = true;
        fakes->controller.start();
        // Drops what start logged, so that the list printed when the open fails holds only the
        // open's own lines.
        fakes->diagnostics.logLines.clear();
    }
    // The body runs before any member is destroyed, so the controller shuts down while ser2net and
    // the deck are still there to close against.
    ~NetworkRig() {
        if (fakes) fakes->controller.shutDown();
    }
    NetworkRig(const NetworkRig&) = delete;
    NetworkRig& operator=(const NetworkRig&) = delete;

    // Order matters here: members are destroyed in reverse, so the fakes go first, then the
    // server, and last the deck in the base. Swapped, ser2net would go while the controller still
    // exists.
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<ControllerOnFakes<NetworkSyscalls>> fakes;
};

// The times vary from run to run and cannot be compared with fixed texts. Lines are dropped by
// prefix and the rest keep their order: for TruncatedReply only the receiveMessage line remains.
std::vector<std::string> withoutTimings(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines)
        if (line.rfind("Xmit time = ", 0) != 0 && line.rfind("duration = ", 0) != 0)
            kept.push_back(line);
    return kept;
}

// Each kind is paired with each action, 3 times 7, which makes 21 tests.
class NetworkLine : public ::testing::TestWithParam<std::tuple<LineKind, ActionCase>> {};

// The kinds are not compared with each other directly: each runs against the same expected row, so
// a line that behaves differently fails its own case.
TEST_P(NetworkLine, GivesTheSameTextsAndResultsAsThePseudoTerminal) {
    const auto& [kind, c] = GetParam();
    // This comes before the rig is built, because the rig's constructor would already set up the
    // server.
    if (kind != LineKind::Pty && Ser2net::program().empty())
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    NetworkRig rig(kind, c.deck);
    ASSERT_TRUE(rig.deck.ok());
    if (rig.server) {
        ASSERT_TRUE(rig.server->ok()) << rig.server->error();
    }
    auto& fakes = *rig.fakes;

    fakes.controller.toggleLine();
    // Without an open line the checks below would mean nothing, so the test stops here and prints
    // the log to show why.
    ASSERT_GE(fakes.controller.fileDescriptor(), 0)
        << ::testing::PrintToString(fakes.diagnostics.logLines);
    EXPECT_EQ(fakes.panel.openButton.title, "Close");
    EXPECT_EQ(fakes.panel.statusBar.text, "");
    // The expected log covers the commands only, so the open's lines are dropped first.
    fakes.diagnostics.logLines.clear();

    for (const int command : c.commands) {
        fakes.panel.commands.choose(command);
        fakes.controller.issueCommand(fakes.panel.commands.selectedTag());
        // Each exchange has to finish before the next command goes out; the fields checked below
        // then belong to the last command.
        fakes.settle();
    }
    EXPECT_EQ(fakes.panel.rcv.text, c.rcv);
    EXPECT_EQ(fakes.panel.portStatus.text, c.portStatus);
    EXPECT_EQ(fakes.panel.tc.text, c.tc);
    EXPECT_EQ(fakes.panel.lamps(), c.lamps);
    EXPECT_EQ(withoutTimings(fakes.diagnostics.logLines), c.log);
    // Checked both ways: dashes after a whole reply fail just as a shown time does after a missing
    // one.
    EXPECT_EQ(fakes.panel.roundTrip.text == "--", c.dashes);
    // Every command reached the deck whole, once.
    EXPECT_EQ(rig.deck.commands(c.commands.size()).size(), c.commands.size());

    fakes.controller.toggleLine();
    EXPECT_EQ(fakes.controller.fileDescriptor(), -1);
    // The log still holds the commands' lines, so only the last one is looked at, and only its
    // start, since the descriptor number varies.
    EXPECT_EQ(withoutTimings(fakes.diagnostics.logLines).back().rfind("Closing fd = ", 0), 0u);
}

// 12 11 20 FF 42: a device type whose reply holds 0xFF, which RFC 2217
// doubles on the wire and the line must un-double.
INSTANTIATE_TEST_SUITE_P(
    Actions, NetworkLine,
    ::testing::Combine(
        ::testing::Values(LineKind::Pty, LineKind::Raw, LineKind::Rfc2217),
        ::testing::Values(ActionCase{"DeviceType",
                                     {},
                                     {kDeviceTypeRequestIndex},
                                     "0x12  11  20  01  44  ",
                                     "BVW-40",
                                     "--:--:--:--",
                                     {0, 0, 0, 0},
                                     {},
                                     false},
                          ActionCase{"DeviceTypeWithFF",
                                     deckWith([](DeckOptions& o) { o.deviceType = 0x20FF; }),
                                     {kDeviceTypeRequestIndex},
                                     "0x12  11  20  ff  42  ",
                                     "Vtr Code 20ff",
                                     "--:--:--:--",
                                     {0, 0, 0, 0},
                                     {},
                                     false},
                          ActionCase{"PlayThenStop",
                                     {},
                                     {kPlayIndex, kStopIndex},
                                     "0x10  01  11    (Ack)",
                                     "",
                                     "--:--:--:--",
                                     {0, 0, 0, 0},
                                     {},
                                     false},
                          ActionCase{"TimeCodeSense",
                                     {},
                                     {kCurrTimeSenseLTCIndex},
                                     "0x74  04  00  00  00  00  78  ",
                                     "",
                                     "00:00:00:00",
                                     {0, 0, 0, 0},
                                     {},
                                     false},
                          ActionCase{"PlayThenStatusSense",
                                     {},
                                     {kPlayIndex, kStatusSenseIndex},
                                     "0x79  20  00  01  00  00  00  00  00  00  00  9a  ",
                                     "",
                                     "--:--:--:--",
                                     {0, 1, 0, 0},
                                     {},
                                     false},
                          ActionCase{"SilentDeck",
                                     deckWith([](DeckOptions& o) { o.silent = true; }),
                                     {kStopIndex},
                                     "",
                                     "No VTR detected",
                                     "--:--:--:--",
                                     {0, 0, 0, 0},
                                     {},
                                     true},
                          ActionCase{"TruncatedReply",
                                     deckWith([](DeckOptions& o) { o.truncate = 5; }),
                                     {kCurrTimeSenseLTCIndex},
                                     "",
                                     "",
                                     "--:--:--:--",
                                     {0, 0, 0, 0},
                                     {"receiveMessage: tried to get 7 bytes, but only got 5\n"},
                                     true})),
    [](const auto& info) {
        // Joins kind and action, as in Raw_PlayThenStop, which keeps the name unique as long as no
        // two actions share one.
        return std::string(kindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// One operator action against each fault of the emulated deck on a real pseudo-terminal.
#include "app/serial_controller.h"
#include "line/line_fixture.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <gtest/gtest.h>
#include <utility>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using emulator::DeckOptions;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the pop-up shows of the healthy deck's device type reply (a BVW-40).
constexpr const char* kDeviceTypeText = "0x12  11  20  01  44  ";
constexpr const char* kAck = "0x10  01  11    (Ack)";
// The texts the panel shows before the action, so that a text the action
// leaves alone is seen to stay.
constexpr const char* kEarlierReply = "earlier reply";
constexpr const char* kEarlierRoundTrip = "earlier round trip";
constexpr const char* kEarlierStatus = "earlier status";

struct FaultRow {
    const char* name;
    void (*fault)(DeckOptions&); // the deck's fault mode, on a healthy deck
    bool unplugBeforeClick;      // the deck goes away while the line is idle
    const char* rcv;
    bool measured; // a whole reply: a round trip shown and a duration logged
    const char* portStatus;
    std::vector<std::string> logPrefixes; // the action's log lines, in order
    milliseconds atLeast;                 // the action takes no less
    int leftover;                         // reply bytes to wait for after the action
    const char* nextRcv;                  // what the next exchange, a stop click, shows
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

// The descriptors this process has open, by number and what each refers to,
// leaving out the one that reads the list.
std::set<std::string> openDescriptors() {
    std::set<std::string> names;
    const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (target == listing) continue;
        names.insert(entry.path().filename().string() + " " + target.string());
    }
    return names;
}

// Every descriptor open now was open before. The sanitizers' runtime may
// close descriptors of its own meanwhile, so fewer is not a fault.
void expectNoneLeftOpen(const std::set<std::string>& before) {
    for (const std::string& name : openDescriptors())
        EXPECT_TRUE(before.contains(name)) << "descriptor " << name << " left open";
}

// The settings of the line at `path`, read through a descriptor of our own.
std::optional<struct termios> settingsAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const struct termios attrs = settingsOf(fd);
    ::close(fd);
    return attrs;
}

// Waits, at most `bound`, until `count` bytes stand unread on `fd`.
bool waitUnread(int fd, int count, milliseconds bound = milliseconds(2000)) {
    const auto end = Clock::now() + bound;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread >= count) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The deck is made first and may be destroyed while the controller lives.
struct OwnedDeck {
    explicit OwnedDeck(DeckOptions options)
        : deck(std::make_unique<DeckOnPty>(std::move(options))) {}
    std::unique_ptr<DeckOnPty> deck;
};

struct MatrixRig : OwnedDeck, ControllerOnFakes<Syscalls> {
    explicit MatrixRig(DeckOptions options)
        : OwnedDeck(std::move(options)),
          ControllerOnFakes(std::vector<std::optional<std::string>>{
              deck->ok() ? std::optional(deck->path()) : std::nullopt}) {
        clock.real = true;
        controller.start();
    }
    ~MatrixRig() { controller.shutDown(); }
    MatrixRig(const MatrixRig&) = delete;
    MatrixRig& operator=(const MatrixRig&) = delete;
};

class LineFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(LineFault, TheActionEndsInTimeWithItsTextsAndTheLineIsLeftAsFound) {
    const FaultRow& row = GetParam();
    DeckOptions options;
    if (row.fault != nullptr) row.fault(options);
    MatrixRig rig(options);
    ASSERT_TRUE(rig.deck->ok());
    const std::string path = rig.deck->path();

    const std::optional<struct termios> before = settingsAt(path);
    ASSERT_TRUE(before.has_value());
    const std::set<std::string> descriptorsBefore = openDescriptors();

    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    // The open changed the settings, so that putting them back is seen.
    EXPECT_FALSE(sameBytes(*before, settingsOf(fd)));
    rig.diagnostics.logLines.clear();
    rig.panel.rcv.setText(kEarlierReply);
    rig.panel.roundTrip.setText(kEarlierRoundTrip);
    rig.panel.portStatus.setText(kEarlierStatus);
    if (row.unplugBeforeClick) rig.deck.reset();

    const auto start = Clock::now();
    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    rig.settle();
    const auto took = Clock::now() - start;

    // Half a second of deadline, one more read's time-out, and room for a
    // busy machine: only a hang goes past it.
    EXPECT_LT(took, milliseconds(1500));
    EXPECT_GE(took, row.atLeast);
    EXPECT_EQ(rig.panel.xmt.text, "0x00  11  11  ");
    EXPECT_EQ(rig.panel.rcv.text, row.rcv);
    if (row.measured) {
        EXPECT_TRUE(rig.panel.roundTrip.text.ends_with(" msec")) << rig.panel.roundTrip.text;
    } else {
        EXPECT_EQ(rig.panel.roundTrip.text, "--");
    }
    EXPECT_EQ(rig.panel.portStatus.text, row.portStatus);

    const std::vector<std::string> log = rig.diagnostics.logLines;
    ASSERT_EQ(log.size(), row.logPrefixes.size()) << ::testing::PrintToString(log);
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string& expected = row.logPrefixes[i];
        EXPECT_TRUE(startsWith(log[i], expected)) << log[i] << " for " << expected;
        EXPECT_TRUE(log[i].ends_with("\n")) << log[i];
    }

    if (row.unplugBeforeClick) {
        // The exchange closed the line itself; its settings went with it.
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
        EXPECT_TRUE(rig.controller.lineLost());
        EXPECT_EQ(rig.panel.statusBar.text,
                  "Line lost: " + path + " - Input/output error (device unplugged?)");
        expectNoneLeftOpen(descriptorsBefore);
        for (const std::string& name : openDescriptors())
            EXPECT_FALSE(startsWith(name, std::to_string(fd) + " ")) << "line left open: " << name;
        return;
    }

    const std::vector<std::vector<uint8_t>> commands = rig.deck->commands(1);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), (std::vector<uint8_t>{0x00, 0x11, 0x11}));

    // Whatever the fault left on the line, the next exchange with a healthy
    // deck frames its own reply: input is flushed before each write.
    if (row.leftover > 0) {
        EXPECT_TRUE(waitUnread(fd, row.leftover));
    }
    rig.deck->setOptions(DeckOptions{});
    rig.diagnostics.logLines.clear();
    const auto nextStart = Clock::now();
    rig.controller.issueCommand(Transport::Stop);
    rig.settle();
    EXPECT_LT(Clock::now() - nextStart, milliseconds(1500));
    EXPECT_EQ(rig.panel.rcv.text, row.nextRcv);
    ASSERT_EQ(rig.diagnostics.logLines.size(), 2u)
        << ::testing::PrintToString(rig.diagnostics.logLines);
    EXPECT_TRUE(startsWith(rig.diagnostics.logLines[0], "Xmit time = "));
    EXPECT_TRUE(startsWith(rig.diagnostics.logLines[1], "duration = "));

    rig.diagnostics.logLines.clear();
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.diagnostics.logLines, std::vector<std::string>{format("Closing fd = %d\n", fd)});
    expectNoneLeftOpen(descriptorsBefore);
    const std::optional<struct termios> after = settingsAt(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(sameBytes(*before, *after));
}

const std::vector<std::string> kWhole = {"Xmit time = ", "duration = "};
const std::vector<std::string> kNotWhole = {"Xmit time = "};

std::vector<std::string> cutShort(int got) {
    return {"Xmit time = ", format("receiveMessage: tried to get 5 bytes, but only got %d\n", got)};
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, LineFault,
    ::testing::Values(
        FaultRow{"Healthy", nullptr, false, kDeviceTypeText, true, "BVW-40", kWhole,
                 milliseconds(0), 0, kAck},
        FaultRow{"Silent", [](DeckOptions& o) { o.silent = true; }, false, kEarlierReply, false,
                 "No VTR detected", kNotWhole, milliseconds(450), 0, kAck},
        FaultRow{"Truncated", [](DeckOptions& o) { o.truncate = 2; }, false, kEarlierReply, false,
                 kEarlierStatus, cutShort(2), milliseconds(450), 0, kAck},
        // The checksum is not checked: the reply is shown and decoded as any.
        FaultRow{"BadChecksum", [](DeckOptions& o) { o.badChecksum = true; }, false,
                 "0x12  11  20  01  bb  ", true, "BVW-40", kWhole, milliseconds(0), 0, kAck},
        // The stray frame is taken as the reply; the real one waits unread.
        FaultRow{"Garbage", [](DeckOptions& o) { o.garbage = true; }, false, "0xf0  0f  a5  ", true,
                 kEarlierStatus, kWhole, milliseconds(0), 5, kAck},
        FaultRow{"SlowBytesInTime", [](DeckOptions& o) { o.slowBytesUs = 20'000; }, false,
                 kDeviceTypeText, true, "BVW-40", kWhole, milliseconds(70), 0, kAck},
        // Bytes at 0, 300, 600, 900 and 1200 ms: the read that brings the
        // third ends past the deadline, and the last two come after. The
        // wide spacing keeps the count whatever the machine's load.
        FaultRow{"SlowBytesPastTheDeadline", [](DeckOptions& o) { o.slowBytesUs = 300'000; }, false,
                 kEarlierReply, false, kEarlierStatus, cutShort(3), milliseconds(550), 2, kAck},
        FaultRow{"LateCopy", [](DeckOptions& o) { o.lateReplyUs = 50'000; }, false, kDeviceTypeText,
                 true, "BVW-40", kWhole, milliseconds(0), 5, kAck},
        FaultRow{"NakForAll", [](DeckOptions& o) { o.nakAll = true; }, false,
                 "0x11  12  01  24    (Nak)", true, kEarlierStatus, kWhole, milliseconds(0), 0,
                 kAck},
        // The failed write, the silent read and the close that follows, which
        // can neither drain the line nor put its settings back.
        FaultRow{"UnpluggedWhileIdle",
                 nullptr,
                 true,
                 kEarlierReply,
                 false,
                 "No VTR detected",
                 {"Tried to send 3 bytes, write() returned -1\n",
                  "Xmit time = ", "Error waiting for drain - Input/output error(5).\n",
                  "Error resetting tty attributes - Input/output error(5).\n", "Closing fd = "},
                 milliseconds(0),
                 0,
                 kAck}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test

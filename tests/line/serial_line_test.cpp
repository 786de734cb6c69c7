// SPDX-License-Identifier: MIT
// Opening, configuring and closing the serial line on a real pseudo-terminal,
// with the syscall seam recording what Deckhand asked of the device.
#include "line/line_fixture.h"
#include "protocol/format.h"
#include "support/deck_on_pty.h"
#include "support/line_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/file.h>
#include <sys/ioctl.h>

namespace deckhand::test {
namespace {

using Step = SeamSyscalls::Step;

// Flags cfmakeraw and the line settings are allowed to change.
constexpr tcflag_t kRawInput = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
// ECHOE is listed because cfmakeraw does not clear it; the line settings have to do that
// themselves.
constexpr tcflag_t kRawLocal = ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE;
// These control bits may change. CSTOPB, CRTSCTS and HUPCL are left out on purpose, so the
// comparison through the inverted mask demands that they survive.
constexpr tcflag_t kLineControl = CSIZE | PARENB | PARODD | CREAD | CLOCAL | CBAUD | CBAUDEX;

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here keeps the test body from running on a pseudo-terminal that was
        // not created.
        ASSERT_TRUE(pty.ok());
        // Give the port settings of its own that the line settings must keep
        // or visibly change: another speed, two stop bits, hardware flow
        // control, hang-up on close, and an input flag cfmakeraw leaves alone.
        struct termios own = settingsOf(pty.slave());
        // Differs from the 38400 that the line settings apply, so a speed that was not changed
        // would be noticed.
        cfsetspeed(&own, B9600);
        own.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
        // Cleared here because the line settings must turn both on; finding them set later then
        // proves who set them.
        own.c_cflag &= ~static_cast<tcflag_t>(PARODD | CLOCAL);
        own.c_iflag |= IXANY | ICRNL;
        own.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
        own.c_oflag |= OPOST;
        // The opposite of the applied pair, VMIN 0 and VTIME 5, so that both applying and
        // restoring are visible.
        own.c_cc[VMIN] = 1;
        own.c_cc[VTIME] = 0;
        ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &own), 0);
        // Reads the settings back instead of keeping `own`, since tcsetattr may succeed while the
        // device takes only some of the changes.
        portOwn = settingsOf(pty.slave());
    }

    BarePty pty;
    // What the device itself reported before the controller touched it; later tests take it as the
    // state to be restored.
    struct termios portOwn {};
};

TEST_F(SerialLineTest, OpenLogsInOrderAndAppliesTheLineSettingsOnTopOfThePortsOwn) {
    ControllerRig rig({pty.path()});
    rig.controller.toggleLine();

    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    const int fd = rig.controller.fileDescriptor();

    // What TIOCMGET does on this pseudo-terminal decides the last line.
    int bits = 0;
    // Asks the same device directly, so the test passes whether or not this platform's
    // pseudo-terminals support the request.
    const bool modemLinesReadable = ::ioctl(pty.slave(), TIOCMGET, &bits) == 0;
    // Saved at once, before another library call can overwrite errno.
    const int modemError = errno;
    std::vector<std::string> expected = {format("Opened fd = %d\n", fd),
                                         "Input baud rate changed to 38400\n",
                                         "Output baud rate changed to 38400\n"};
    if (!modemLinesReadable) {
        expected.push_back(format("Error getting handshake lines %s - %s(%d).\n",
                                  pty.path().c_str(), std::strerror(modemError), modemError));
        EXPECT_TRUE(rig.diagnostics.outLines.empty());
    } else {
        ASSERT_EQ(rig.diagnostics.outLines.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test; the number
        // after it depends on the device.
        EXPECT_EQ(rig.diagnostics.outLines[0].rfind("Handshake lines currently set to ", 0), 0u);
    }
    EXPECT_EQ(rig.diagnostics.logLines, expected);

    // The steps, in order, each once.
    const std::vector<Step> steps = {Step::Open,      Step::Exclusive, Step::Flock,
                                     Step::SetFlags,  Step::GetAttr,   Step::SetAttr,
                                     Step::ModemLines};
    // The order matters. The device is claimed before its settings are read or changed, and the
    // settings are read before they are written, so that the originals can be put back.
    EXPECT_EQ(rig.syscalls.calls, steps);
    // O_NONBLOCK keeps open from waiting for a carrier while CLOCAL is off, and O_NOCTTY keeps the
    // port from becoming the controlling terminal.
    EXPECT_EQ(rig.syscalls.openFlags, std::vector<int>{O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC});
    EXPECT_EQ(rig.syscalls.flockOperations, std::vector<int>{LOCK_EX | LOCK_NB});
    // Non-blocking mode was needed for the open alone; one later call sets the status flags to 0.
    EXPECT_EQ(rig.syscalls.statusFlags, std::vector<int>{0});
    // This and the next check query the real descriptor, where the checks above read what the seam
    // recorded.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // reads block within VTIME
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0); // no child inherits the port
    EXPECT_TRUE(sameSettings(rig.controller.originalTTYAttrs(), portOwn));

    ASSERT_EQ(rig.syscalls.setAttrs.size(), 1u);
    EXPECT_EQ(rig.syscalls.setAttrWhen[0], TCSANOW);
    const struct termios& applied = rig.syscalls.setAttrs[0];
    EXPECT_EQ(speedToBaud(cfgetispeed(&applied)), 38400);
    EXPECT_EQ(speedToBaud(cfgetospeed(&applied)), 38400);
    // CSIZE is a field of several bits, so the masked value is compared whole instead of testing
    // for a set bit.
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    for (tcflag_t flag : {PARENB, PARODD, CREAD, CLOCAL})
        EXPECT_NE(applied.c_cflag & flag, 0u) << "control flag " << flag;
    EXPECT_EQ(applied.c_iflag & kRawInput, 0u);
    EXPECT_EQ(applied.c_lflag & kRawLocal, 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_cc[VMIN], 0);
    // VTIME counts tenths of a second: with VMIN 0, a read that gets no data returns after 0.5 s.
    EXPECT_EQ(applied.c_cc[VTIME], 5);
    // Everything else as the port had it.
    EXPECT_EQ(applied.c_iflag & ~kRawInput, portOwn.c_iflag & ~kRawInput);
    EXPECT_EQ(applied.c_oflag & ~OPOST, portOwn.c_oflag & ~OPOST);
    EXPECT_EQ(applied.c_lflag & ~kRawLocal, portOwn.c_lflag & ~kRawLocal);
    EXPECT_EQ(applied.c_cflag & ~kLineControl, portOwn.c_cflag & ~kLineControl);
    // The flags SetUp turned on are also checked by themselves. The comparison above would hold as
    // well if the device had dropped them before portOwn was read.
    EXPECT_NE(applied.c_cflag & CSTOPB, 0u);
    EXPECT_NE(applied.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(applied.c_cflag & HUPCL, 0u);
    EXPECT_EQ(applied.c_line, portOwn.c_line);
    // The two entries skipped are the ones the line settings change, checked by value above.
    for (size_t i = 0; i < NCCS; ++i) {
        if (i != VMIN && i != VTIME) {
            EXPECT_EQ(applied.c_cc[i], portOwn.c_cc[i]) << "c_cc " << i;
        }
    }

    // The device keeps what was applied, parity perhaps excepted: a
    // pseudo-terminal may drop it.
    struct termios kept = settingsOf(pty.slave());
    // A copy, so that PARENB can be masked out of both sides without touching the recorded
    // settings.
    struct termios wanted = applied;
    kept.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    wanted.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    EXPECT_TRUE(sameSettings(kept, wanted));

    EXPECT_EQ(rig.panel.openButton.title, "Close");
    EXPECT_EQ(rig.panel.portStatus.text, "");
    EXPECT_TRUE(rig.panel.commandControlsEnabled());
    // The switch is off in this test, so opening the line starts no polling.
    EXPECT_FALSE(rig.controller.timerScheduled());
}

TEST_F(SerialLineTest, OpenWithPollingOnStartsTheTimerAtTenMilliseconds) {
    ControllerRig rig({pty.path()});
    // The switch goes on before the line opens, so it is the open that has to give the short
    // period. One live timer also shows that switch and open together did not start two.
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    rig.controller.toggleLine();

    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    EXPECT_EQ(rig.timers.live(), 1);
    EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), 0.01);
    EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), 0.01);
}

TEST_F(SerialLineTest, CloseStopsPollingRestoresThePortsOwnSettingsAndResetsThePanel) {
    ControllerRig rig({pty.path()});
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rig.timers.live(), 1);
    // Writes the status directly, so that a lamp is lit without a deck and its going out at the
    // close can be seen.
    rig.controller.statusDataForTest()[1] = 0x01; // play lamp lit
    rig.controller.showTransportLamps();
    rig.panel.portStatus.setText("left over");
    // Drops what the open logged and recorded; the checks below then see the close alone.
    rig.takeLog();
    rig.syscalls.calls.clear();
    rig.syscalls.setAttrs.clear();

    rig.controller.toggleLine();

    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{format("Closing fd = %d\n", fd)});
    // Draining comes first, so that pending output leaves under the line settings. The settings
    // and the exclusive flag need the descriptor, so closing it comes last.
    const std::vector<Step> steps = {Step::Drain, Step::SetAttr, Step::NotExclusive, Step::Close};
    EXPECT_EQ(rig.syscalls.calls, steps);
    ASSERT_EQ(rig.syscalls.setAttrs.size(), 1u);
    EXPECT_EQ(rig.syscalls.setAttrWhen[0], TCSANOW);
    // The recorded request is compared first and then the device itself, which must match byte for
    // byte because portOwn was read from it.
    EXPECT_TRUE(sameSettings(rig.syscalls.setAttrs[0], portOwn));
    EXPECT_TRUE(sameBytes(settingsOf(pty.slave()), portOwn));

    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.panel.openButton.title, "Open");
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.portStatus.text, "");
    EXPECT_EQ(rig.panel.tc.text, "--:--:--:--");
    EXPECT_EQ(rig.panel.lamps(), (std::vector<int>{0, 0, 0, 0}));
}

// The close must not stop half way: whichever step fails, the descriptor is released and the panel
// goes back to its closed state.
TEST_F(SerialLineTest, FailedDrainOrWriteBackIsLoggedAndTheCloseStillCompletes) {
    struct Case {
        Step step;
        int error;
        // A format that takes the error text and then the number.
        const char* line;
    };
    const Case cases[] = {
        {Step::Drain, EIO, "Error waiting for drain - %s(%d).\n"},
        {Step::SetAttr, EINVAL, "Error resetting tty attributes - %s(%d).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ControllerRig rig({pty.path()});
        rig.controller.toggleLine();
        const int fd = rig.controller.fileDescriptor();
        ASSERT_GE(fd, 0);
        rig.takeLog();
        // Set after the open has succeeded. Opening also uses SetAttr, so an earlier failure would
        // hit the wrong call.
        rig.syscalls.fail(c.step, c.error);

        rig.controller.toggleLine();

        // The error is logged before the closing line, because the failed step comes before the
        // close itself.
        const std::vector<std::string> expected = {format(c.line, std::strerror(c.error), c.error),
                                                   format("Closing fd = %d\n", fd)};
        EXPECT_EQ(rig.takeLog(), expected);
        EXPECT_EQ(rig.syscalls.count(Step::Close), 1);
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
        EXPECT_EQ(rig.panel.openButton.title, "Open");
        EXPECT_TRUE(rig.panel.commandControlsDisabled());
    }
}

TEST_F(SerialLineTest, ModemLinesArePrintedWhenReadableAndOnlyLoggedWhenNot) {
    {
        ControllerRig rig({pty.path()});
        // The seam supplies the bits, so the printed number does not depend on what the
        // pseudo-terminal supports.
        rig.syscalls.modemLines = TIOCM_DTR | TIOCM_RTS;
        rig.controller.toggleLine();
        ASSERT_GE(rig.controller.fileDescriptor(), 0);
        EXPECT_EQ(rig.diagnostics.outLines,
                  std::vector<std::string>{
                      format("Handshake lines currently set to %d\n", TIOCM_DTR | TIOCM_RTS)});
        // The three lines are the opened descriptor and the two baud rates; the handshake lines
        // went to the other output.
        EXPECT_EQ(rig.diagnostics.logLines.size(), 3u);
    }
    {
        // The first rig has left its scope by now. Had it kept the line, its lock would refuse
        // this second open.
        ControllerRig rig({pty.path()});
        rig.syscalls.fail(Step::ModemLines, EINVAL);
        rig.controller.toggleLine();
        ASSERT_GE(rig.controller.fileDescriptor(), 0);
        EXPECT_TRUE(rig.diagnostics.outLines.empty());
        // The same three lines and the error. Unlike the steps before it, this one does not fail
        // the open, as the Close title below shows.
        ASSERT_EQ(rig.diagnostics.logLines.size(), 4u);
        EXPECT_EQ(rig.diagnostics.logLines[3],
                  format("Error getting handshake lines %s - %s(%d).\n", pty.path().c_str(),
                         std::strerror(EINVAL), EINVAL));
        EXPECT_EQ(rig.panel.openButton.title, "Close");
        EXPECT_TRUE(rig.panel.commandControlsEnabled());
    }
}

// Another process holding the device's lock until destroyed.
class LockHolder {
public:
    // Forks a child that takes the lock and reports the result through a pipe. The constructor
    // returns after that report, so locked() is settled before the test goes on.
    explicit LockHolder(const std::string& path) {
        // `ready` carries the child's result to the parent; `release` carries no data, and its
        // closing tells the child to end.
        int ready[2], release[2];
        if (::pipe(ready) != 0) return;
        // If a pipe or the fork fails, m_locked stays false and the caller's assertion on locked()
        // stops the test.
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // Sends 1 if both the open and the lock worked, otherwise 0. The attempt does not
            // block, so a device already locked is reported and not waited for.
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            // _exit ends the child without running the exit handlers and stream flushes it
            // inherited from the test process.
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            char byte;
            // Blocks until the parent closes its end, which makes read return 0. The child has
            // closed its own copy of that end; with it open, the end of file would not come.
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char ok = 0;
        // A failed fork stops at the first condition. A child that died before reporting gives a
        // read of 0, because the parent no longer holds the writing end.
        m_locked = m_child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    // The pipe must be closed before the wait. The child ends only on that end of file, so waiting
    // first would block forever.
    ~LockHolder() {
        if (m_release >= 0) ::close(m_release);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
    }
    // A copy would close the same pipe and wait for the same child a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    // The parent's writing end of the release pipe; -1 when the set-up did not get that far, which
    // the destructor checks.
    int m_release = -1;
    bool m_locked = false;
};

// A regular file that removes itself.
class PlainFile {
public:
    PlainFile() {
        // A writable array, because mkstemp replaces the six X characters in place with the name
        // it chose.
        char name[] = "/tmp/deckhand-not-a-tty-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            // Set only after the file exists, so an empty path means that creation failed and
            // there is nothing to remove.
            m_path = name;
        }
    }
    ~PlainFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    // A copy would remove the file while the other object still refers to it.
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One way for an open to fail, with the traces it should leave. The flags at the end tell how far
// the open got and so which log lines and close steps to expect.
struct FailureCase {
    const char* name;
    // Which device the test opens: a path that does not exist, a regular file, the fixture's
    // pseudo-terminal locked by another process, or the same one free.
    enum Device { MissingPath, PlainPath, LockedPty, Pty } device;
    // Empty when the device itself causes the failure.
    std::optional<Step> seamStep; // a step the seam makes fail
    int error;                    // the errno the failing step gives
    const char* panelText;
    // Takes the path, the error text and the number, in this order.
    const char* logFormat;
    // When false, neither an opened nor a closing line is logged and no close call is made.
    bool descriptorObtained;
    bool settingsRead; // baud lines logged, settings written back at the close
    int drainError;    // what the close's drain fails with on this device, or 0
};

// GoogleTest finds this by its name and the argument's namespace, and then prints the case's name
// in place of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailureTest : public SerialLineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailureTest, ShowsTheStageLogsTheStepAndLeavesTheLineClosed) {
    const FailureCase& c = GetParam();
    PlainFile plain;
    // Optional, so that a child is forked for the locked case alone. Declared before the rig, it
    // holds the lock until the rig is gone.
    std::optional<LockHolder> holder;
    std::string path = pty.path();
    switch (c.device) {
    case FailureCase::MissingPath: path = "/dev/deckhand-no-such-port"; break;
    case FailureCase::PlainPath:
        ASSERT_FALSE(plain.path().empty());
        path = plain.path();
        break;
    case FailureCase::LockedPty:
        holder.emplace(pty.path());
        ASSERT_TRUE(holder->locked());
        break;
    case FailureCase::Pty: break;
    }

    ControllerRig rig({path});
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    // The switch is on but no timer is pending, so the check at the end shows that a failed open
    // does not start polling.
    rig.controller.stopTimer();
    if (c.seamStep) rig.syscalls.fail(*c.seamStep, c.error);

    rig.controller.toggleLine();

    // Built in the order the controller logs: descriptor, baud rates, the failure, a failing
    // drain, the close. SettingsRefused, for example, gives five lines: opened, two rates, the
    // error, closing.
    std::vector<std::string> expected;
    int fd = -1;
    if (c.descriptorObtained) {
        ASSERT_EQ(rig.syscalls.opened.size(), 1u);
        fd = rig.syscalls.opened[0];
        expected.push_back(format("Opened fd = %d\n", fd));
    }
    if (c.settingsRead) {
        expected.push_back("Input baud rate changed to 38400\n");
        expected.push_back("Output baud rate changed to 38400\n");
    }
    expected.push_back(format(c.logFormat, path.c_str(), std::strerror(c.error), c.error));
    // A regular file cannot be drained as a terminal either, so that case logs a second ENOTTY
    // during the clean-up.
    if (c.drainError != 0) {
        expected.push_back(format("Error waiting for drain - %s(%d).\n",
                                  std::strerror(c.drainError), c.drainError));
    }
    if (c.descriptorObtained) expected.push_back(format("Closing fd = %d\n", fd));
    EXPECT_EQ(rig.diagnostics.logLines, expected);
    EXPECT_TRUE(rig.diagnostics.outLines.empty());

    EXPECT_EQ(rig.syscalls.count(Step::Close), c.descriptorObtained ? 1 : 0);
    // The modem lines are read after the last step that can fail the open, so none of these cases
    // gets there.
    EXPECT_EQ(rig.syscalls.count(Step::ModemLines), 0);
    if (c.settingsRead) {
        // The line settings were refused; the port's own went back.
        ASSERT_EQ(rig.syscalls.setAttrs.size(), 2u);
        EXPECT_TRUE(sameSettings(rig.syscalls.setAttrs[1], portOwn));
    } else {
        // Before the settings have been read there is nothing to put back, so the close must not
        // write any.
        EXPECT_TRUE(rig.syscalls.setAttrs.empty());
    }
    // Checked on the device itself: whatever the stage, the fixture's port ends with the settings
    // it had.
    EXPECT_TRUE(sameBytes(settingsOf(pty.slave()), portOwn));

    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.panel.portStatus.text, c.panelText);
    EXPECT_EQ(rig.panel.openButton.title, "Open");
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_FALSE(rig.controller.timerScheduled());
}

// The rows follow the order of the open's steps. Opening, claiming and locking share one panel
// text; clearing O_NONBLOCK, reading and writing the settings are numbered 1 to 3. The names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stages, OpenFailureTest,
    ::testing::Values(FailureCase{"MissingDevice", FailureCase::MissingPath, std::nullopt, ENOENT,
                                  "Serial port in use", "Error opening serial port %s - %s(%d).\n",
                                  false, false, 0},
                      FailureCase{"OpenRefused", FailureCase::Pty, Step::Open, EBUSY,
                                  "Serial port in use", "Error opening serial port %s - %s(%d).\n",
                                  false, false, 0},
                      FailureCase{"NotATerminal", FailureCase::PlainPath, std::nullopt, ENOTTY,
                                  "Serial port in use", "Error setting TIOCEXCL on %s - %s(%d).\n",
                                  true, false, ENOTTY},
                      FailureCase{"LockedByAnotherProcess", FailureCase::LockedPty, std::nullopt,
                                  EWOULDBLOCK, "Serial port in use", "Error locking %s - %s(%d).\n",
                                  true, false, 0},
                      FailureCase{"NonBlockingNotCleared", FailureCase::Pty, Step::SetFlags, EIO,
                                  "Port open error(1)", "Error clearing O_NONBLOCK %s - %s(%d).\n",
                                  true, false, 0},
                      FailureCase{"SettingsUnreadable", FailureCase::Pty, Step::GetAttr, EACCES,
                                  "Port open error(2)",
                                  "Error getting tty attributes %s - %s(%d).\n", true, false, 0},
                      FailureCase{"SettingsRefused", FailureCase::Pty, Step::SetAttr, EINVAL,
                                  "Port open error(3)",
                                  "Error setting tty attributes %s - %s(%d).\n", true, true, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(SerialLineTest, WhileHeldNeitherAnotherUserNorASecondDeckhandGetsTheLine) {
    // Opens the permissions to everybody, so that a refusal later on comes from the exclusive flag
    // and not from the file mode.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    ASSERT_EQ(openAsNobody(pty.path()), 0) << "nobody cannot open the pty even when free";

    ControllerRig first({pty.path()});
    first.controller.toggleLine();
    ASSERT_GE(first.controller.fileDescriptor(), 0);
    // The exclusive flag makes the kernel refuse further opens by ordinary users with EBUSY.
    EXPECT_EQ(openAsNobody(pty.path()), EBUSY);

    // Root is not kept out by the exclusive flag; the lock does it.
    ControllerRig second({pty.path()});
    // A second controller in the same process still meets the lock, because flock belongs to the
    // open file description and not to the process.
    second.controller.toggleLine();
    EXPECT_EQ(second.controller.fileDescriptor(), -1);
    EXPECT_EQ(second.panel.portStatus.text, "Serial port in use");
    EXPECT_TRUE(second.diagnostics.logged(format("Error locking %s - %s(%d).\n", pty.path().c_str(),
                                                 std::strerror(EWOULDBLOCK), EWOULDBLOCK)));
    // The loser's close must not have lifted the holder's exclusive flag.
    EXPECT_EQ(second.syscalls.count(Step::NotExclusive), 0);
    EXPECT_EQ(openAsNobody(pty.path()), EBUSY);
    EXPECT_GE(first.controller.fileDescriptor(), 0);

    // After our close, with the other end still holding the device open, an
    // ordinary user can have it.
    first.controller.toggleLine();
    ASSERT_EQ(first.controller.fileDescriptor(), -1);
    EXPECT_EQ(openAsNobody(pty.path()), 0);

    // And Deckhand can have it again.
    second.controller.toggleLine();
    EXPECT_GE(second.controller.fileDescriptor(), 0);
    EXPECT_EQ(second.panel.openButton.title, "Close");
    second.controller.toggleLine();
}

TEST_F(SerialLineTest, LosingTheLockLeavesTheHoldersDeviceAsItWas) {
    // Another program has the line locked but never made it exclusive.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    LockHolder holder(pty.path());
    ASSERT_TRUE(holder.locked());
    // Confirms the starting point: a lock by itself does not keep an ordinary user out.
    ASSERT_EQ(openAsNobody(pty.path()), 0);

    ControllerRig rig({pty.path()});
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.panel.portStatus.text, "Serial port in use");
    // The claim sets the exclusive flag before it tries the lock. Here the flag was not set
    // beforehand, so losing the lock has to take it back once; in the test above it was set
    // already and stayed.
    EXPECT_EQ(rig.syscalls.count(Step::NotExclusive), 1);
    EXPECT_EQ(openAsNobody(pty.path()), 0) << "the failed claim left the device exclusive";
}

TEST_F(SerialLineTest, AnExclusiveFlagSetByAnotherProgramOutlivesOurClose) {
    // Another program made the device exclusive without locking it; root
    // gets in all the same, and must leave the flag as it found it.
    ASSERT_EQ(::chmod(pty.path().c_str(), 0666), 0);
    // Set through the fixture's own descriptor, so the flag is there before the controller opens
    // the device.
    ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);

    ControllerRig rig({pty.path()});
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    rig.controller.toggleLine();
    ASSERT_EQ(rig.controller.fileDescriptor(), -1);
    // The controller clears the flag only when it was the one to set it; a full open and close
    // here makes no such call.
    EXPECT_EQ(rig.syscalls.count(Step::NotExclusive), 0);
    EXPECT_EQ(openAsNobody(pty.path()), EBUSY);
    ::ioctl(pty.slave(), TIOCNXCL);
}

TEST(SerialLineWithDeck, AfterDeckhandClosesAnOrdinaryUserCanOpenTheDecksLine) {
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    ASSERT_EQ(::chmod(deck.path().c_str(), 0666), 0);
    ControllerRig rig({deck.path()});
    // The second round shows that a close leaves the line fit for the same claim and release
    // again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rig.controller.toggleLine();
        ASSERT_GE(rig.controller.fileDescriptor(), 0);
        EXPECT_EQ(openAsNobody(deck.path()), EBUSY);
        rig.controller.toggleLine();
        ASSERT_EQ(rig.controller.fileDescriptor(), -1);
        EXPECT_EQ(openAsNobody(deck.path()), 0);
    }
}

TEST_F(SerialLineTest, OpenWithoutAValidPortIndexDoesNothing) {
    {
        // With no ports the index has nothing to refer to. The open has to stop before the first
        // system call and leave the status text unwritten.
        ControllerRig rig({});
        rig.controller.toggleLine();
        EXPECT_TRUE(rig.syscalls.calls.empty());
        EXPECT_TRUE(rig.diagnostics.logLines.empty());
        EXPECT_EQ(rig.panel.portStatus.writes, 0);
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    }
    {
        ControllerRig rig({pty.path()});
        // Tag 5 exists in the menu while the controller knows one port, whose index is 0.
        rig.panel.serialPorts.items.push_back({"ghost", 5});
        rig.panel.serialPorts.choose(5);
        rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
        // Choosing stores the index as it comes, so the range check has to happen when the line is
        // opened.
        ASSERT_EQ(rig.controller.currentPortIndex(), 5);
        // Taken after the choice, so that writes made by choosing do not count against the open.
        const int writes = rig.panel.portStatus.writes;
        rig.controller.toggleLine();
        EXPECT_TRUE(rig.syscalls.calls.empty());
        EXPECT_TRUE(rig.diagnostics.logLines.empty());
        EXPECT_EQ(rig.panel.portStatus.writes, writes);
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    }
}

TEST_F(SerialLineTest, ChoosingAnotherPortClosesTheLineAndOpensNothing) {
    BarePty other;
    ASSERT_TRUE(other.ok());
    ControllerRig rig({pty.path(), other.path()});
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    rig.takeLog();
    rig.syscalls.calls.clear();

    // The port already selected: nothing at all.
    rig.panel.serialPorts.choose(0);
    rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_EQ(rig.controller.fileDescriptor(), fd);
    EXPECT_EQ(rig.timers.live(), 1);

    rig.panel.portStatus.setText("left over");
    rig.panel.serialPorts.choose(1);
    rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
    EXPECT_EQ(rig.controller.currentPortIndex(), 1);
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{format("Closing fd = %d\n", fd)});
    // Choosing closes the old port and waits for the button; the new port is not opened on its
    // own.
    EXPECT_EQ(rig.syscalls.count(Step::Open), 0);
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    // The auto switch is still on, but closing the line removes the timer.
    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_EQ(rig.panel.openButton.title, "Open");
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.portStatus.text, "");
    EXPECT_TRUE(sameBytes(settingsOf(pty.slave()), portOwn));

    // Closed: choosing moves the index and touches no device.
    rig.syscalls.calls.clear();
    rig.panel.serialPorts.choose(0);
    rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
    EXPECT_EQ(rig.controller.currentPortIndex(), 0);
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());

    // The open button now opens the newly chosen port.
    rig.panel.serialPorts.choose(1);
    rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    EXPECT_EQ(rig.controller.currentPortIndex(), 1);
    EXPECT_TRUE(
        rig.diagnostics.logged(format("Opened fd = %d\n", rig.controller.fileDescriptor())));
    // VTIME 5 on the second device shows that it received the line settings, so it really is the
    // one that was opened.
    EXPECT_EQ(settingsOf(other.slave()).c_cc[VTIME], 5);
    rig.controller.toggleLine();
}

TEST_F(SerialLineTest, ResigningClosesAndBecomingActiveReopensTheSamePort) {
    BarePty other;
    ASSERT_TRUE(other.ok());
    // The port under test stands second, so a reopen that fell back to index 0 would be caught.
    ControllerRig rig({other.path(), pty.path()});
    rig.panel.serialPorts.choose(1);
    rig.controller.choosePort(rig.panel.serialPorts.selectedTag());
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    rig.takeLog();

    // Closes the line and remembers that it was open. That flag is what reclaimLine acts on.
    rig.controller.releaseLine();
    EXPECT_TRUE(rig.controller.reopenPort());
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{format("Closing fd = %d\n", fd)});
    EXPECT_TRUE(sameBytes(settingsOf(pty.slave()), portOwn));

    // Inactive and closed: resigning again or terminating changes nothing.
    rig.syscalls.calls.clear();
    rig.controller.releaseLine();
    // Shutting down with the line already closed makes no system call and keeps the flag as it
    // was.
    rig.controller.shutDown();
    EXPECT_TRUE(rig.controller.reopenPort());
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());

    rig.syscalls.opened.clear();
    rig.controller.reclaimLine();
    // The flag is used up by the reopen, so a further activation does not toggle the line again.
    EXPECT_FALSE(rig.controller.reopenPort());
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    EXPECT_EQ(rig.panel.openButton.title, "Close");
    EXPECT_TRUE(rig.panel.commandControlsEnabled());
    EXPECT_EQ(settingsOf(pty.slave()).c_cc[VTIME], 5);   // the same port
    EXPECT_EQ(settingsOf(other.slave()).c_cc[VTIME], 0); // not the other one
    // The switch stayed on while the line was away, so the reopen resumes polling with the short
    // period.
    EXPECT_EQ(rig.timers.live(), 1);
    EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), 0.01);

    // Becoming active again with the flag cleared does nothing.
    rig.syscalls.calls.clear();
    rig.takeLog();
    rig.controller.reclaimLine();
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    rig.controller.toggleLine();
}

TEST_F(SerialLineTest, AFailedReopenLeavesItsTextAndClearsTheReopenFlag) {
    ControllerRig rig({pty.path()});
    rig.controller.toggleLine();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    rig.controller.releaseLine();
    ASSERT_TRUE(rig.controller.reopenPort());
    rig.takeLog();

    // The failure is set after the first open has succeeded, so it hits the reopen.
    rig.syscalls.fail(Step::Open, EBUSY);
    rig.controller.reclaimLine();
    // Cleared although the open failed, so later activations do not keep retrying; the second
    // reclaimLine below makes no call and leaves the error text standing.
    EXPECT_FALSE(rig.controller.reopenPort());
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.panel.portStatus.text, "Serial port in use");
    EXPECT_EQ(rig.takeLog(),
              std::vector<std::string>{format("Error opening serial port %s - %s(%d).\n",
                                              pty.path().c_str(), std::strerror(EBUSY), EBUSY)});

    rig.syscalls.calls.clear();
    rig.controller.reclaimLine();
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_EQ(rig.panel.portStatus.text, "Serial port in use");
}

TEST_F(SerialLineTest, WithTheLineClosedActivityChangesNothing) {
    ControllerRig rig({pty.path()});
    // Releasing a line that is not open must leave the flag unset. Otherwise the reclaim that
    // follows would open a port nobody had opened.
    rig.controller.releaseLine();
    EXPECT_FALSE(rig.controller.reopenPort());
    rig.controller.reclaimLine();
    rig.controller.shutDown();
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
}

TEST_F(SerialLineTest, TerminatingClosesTheLineAndRestoresThePort) {
    ControllerRig rig({pty.path()});
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    rig.takeLog();
    rig.syscalls.calls.clear();

    rig.controller.shutDown();

    EXPECT_EQ(rig.takeLog(), std::vector<std::string>{format("Closing fd = %d\n", fd)});
    // The same four steps as a close by the button, so termination restores the port in the same
    // way.
    const std::vector<Step> steps = {Step::Drain, Step::SetAttr, Step::NotExclusive, Step::Close};
    EXPECT_EQ(rig.syscalls.calls, steps);
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_TRUE(sameBytes(settingsOf(pty.slave()), portOwn));
    // Termination closes the line for good and, unlike releaseLine, asks for no reopening.
    EXPECT_FALSE(rig.controller.reopenPort());
}

TEST(SpeedToBaud, MapsSpeedCodesAndPassesNumbersThrough) {
    // Holds both speed codes and plain numbers, since a speed may arrive in either form: B38400
    // and the number 38400 must both give 38400.
    const std::pair<speed_t, int> cases[] = {
        {B0, 0},           {B9600, 9600},  {B19200, 19200}, {B38400, 38400},
        {B115200, 115200}, {38400, 38400}, {9600, 9600},    {230400, 230400},
    };
    // The speed is printed with a failure, because the loop gives no other hint of which pair it
    // was.
    for (const auto& [speed, baud] : cases)
        EXPECT_EQ(speedToBaud(speed), baud) << speed;
}

} // namespace
} // namespace deckhand::test

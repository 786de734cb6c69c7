// SPDX-License-Identifier: MIT
// The deckhand-emulator program itself, started as a child process.
#include "emulator/command_line.h"
#include "emulator/emulator_program.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::test::contents;
using deckhand::test::exists;
using deckhand::test::isSymlink;
using deckhand::test::linkTarget;
using deckhand::test::openRawLine;
using deckhand::test::Program;
using deckhand::test::readBytes;
using deckhand::test::tempDir;
using deckhand::test::writeBytes;
using deckhand::test::writeFile;
using Bytes = std::vector<uint8_t>;

// What a user may have at a link path: a file of their own, a link of their
// own, or a link left behind by an emulator that was killed.
enum class Occupant { File, LinkToFile, DanglingLink };

bool occupy(Occupant occupant, const std::string& path, const std::string& theirs) {
    switch (occupant) {
    case Occupant::File: return writeFile(path, "a user's notes\n");
    case Occupant::LinkToFile: return symlink(theirs.c_str(), path.c_str()) == 0;
    case Occupant::DanglingLink: return symlink("/dev/pts/999999", path.c_str()) == 0;
    }
    return false;
}

// Whether `path` still holds exactly what occupy() put there.
void expectUntouched(Occupant occupant, const std::string& path, const std::string& theirs) {
    switch (occupant) {
    case Occupant::File:
        EXPECT_FALSE(isSymlink(path));
        EXPECT_EQ(contents(path), "a user's notes\n");
        break;
    case Occupant::LinkToFile: EXPECT_EQ(linkTarget(path), theirs); break;
    case Occupant::DanglingLink: EXPECT_EQ(linkTarget(path), "/dev/pts/999999"); break;
    }
}

TEST(Program, AnswersOnItsPtyAndEndsCleanlyOnASignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string link = dir + "/vtr";
        const std::string trace = dir + "/trace";

        Program program;
        ASSERT_TRUE(program.start({"--link", link, "--trace", trace, "--device-type", "2024"}));
        const std::string path = program.firstLine();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

        char target[PATH_MAX] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), path);

        // The controller may close and reopen the line between exchanges.
        for (int round = 0; round < 2; ++round) {
            const int fd = openRawLine(link);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(writeBytes(fd, {0x00, 0x11, 0x11}));
            EXPECT_EQ(readBytes(fd, 5), (Bytes{0x12, 0x11, 0x20, 0x24, 0x67}));
            ::close(fd);
        }

        program.signal(sig);
        EXPECT_EQ(program.wait(), 0);
        EXPECT_FALSE(exists(link));

        std::ifstream in(trace);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+ 00 11 11"))) << line;
            ++lines;
        }
        EXPECT_EQ(lines, 2);
        std::remove(trace.c_str());
        ::rmdir(dir.c_str());
    }
}

// The child's descriptors above stderr that it opened itself (not inherited
// from this process), each with its target.
std::vector<std::pair<int, std::string>> ownDescriptors(pid_t pid) {
    std::vector<std::pair<int, std::string>> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(dir.c_str());
    if (!listing) return found;
    while (const dirent* entry = readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        const int here = fcntl(fd, F_GETFD);
        if (here >= 0 && !(here & FD_CLOEXEC)) continue; // inherited from this process
        char target[PATH_MAX] = {};
        if (readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0)
            found.emplace_back(fd, target);
    }
    closedir(listing);
    return found;
}

// The open flags the kernel shows for a child's descriptor, O_CLOEXEC included.
long descriptorFlags(pid_t pid, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key)
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            return std::strtol(octal.c_str(), nullptr, 8);
        }
    return -1;
}

TEST(Program, OpensEveryDescriptorCloseOnExec) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string trace = dir + "/trace";
    deckhand::emulator::Pty port; // stands in for a serial port
    ASSERT_EQ(deckhand::emulator::openPty(port), 0);

    const struct {
        std::vector<std::string> args;
        std::vector<std::string> mustSee; // targets the check has to cover
    } cases[] = {
        {{"--link", dir + "/vtr", "--trace", trace}, {"/dev/ptmx", "/dev/pts/", trace}},
        {{"--device", port.path, "--trace", trace}, {port.path, trace}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Program program;
        ASSERT_TRUE(program.start(c.args));
        ASSERT_FALSE(program.firstLine().empty());
        const auto descriptors = ownDescriptors(program.pid());
        for (const std::string& target : c.mustSee)
            EXPECT_TRUE(std::any_of(descriptors.begin(), descriptors.end(), [&](const auto& d) {
                return d.second.rfind(target, 0) == 0;
            })) << target;
        for (const auto& [fd, target] : descriptors) {
            const long flags = descriptorFlags(program.pid(), fd);
            ASSERT_GE(flags, 0) << target;
            EXPECT_TRUE(flags & O_CLOEXEC) << fd << " " << target;
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
    deckhand::emulator::closePty(port);
    std::remove(trace.c_str());
    ::rmdir(dir.c_str());
}

TEST(Program, KeepsServingThroughAHangupUnderNohup) {
    Program program;
    ASSERT_TRUE(program.start({}, true));
    const std::string path = program.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int fd = openRawLine(path);
    ASSERT_GE(fd, 0);
    program.signal(SIGHUP);
    // The hangup is pending before this command is written, and the server
    // looks at its signals first, so a deck that obeyed it would not answer.
    ASSERT_TRUE(writeBytes(fd, {0x00, 0x11, 0x11}));
    EXPECT_EQ(readBytes(fd, 5), (Bytes{0x12, 0x11, 0x20, 0x01, 0x44}));
    ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

TEST(Program, ServesADeviceAndRestoresItsSettings) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // A pseudo-terminal made here stands in for the serial port.
        deckhand::emulator::Pty port;
        ASSERT_EQ(deckhand::emulator::openPty(port), 0);
        struct termios before {};
        ASSERT_EQ(tcgetattr(port.slave, &before), 0);
        before.c_lflag |= ICANON | ECHO;
        cfsetspeed(&before, B9600);
        ASSERT_EQ(tcsetattr(port.slave, TCSANOW, &before), 0);

        Program program;
        ASSERT_TRUE(program.start({"--device", port.path}));
        EXPECT_EQ(program.firstLine(), port.path);

        struct termios during {};
        ASSERT_EQ(tcgetattr(port.slave, &during), 0);
        EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B38400));
        EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

        // The master is the controller's end here.
        const int flags = fcntl(port.master, F_GETFL);
        ASSERT_EQ(fcntl(port.master, F_SETFL, flags & ~O_NONBLOCK), 0);
        ASSERT_TRUE(writeBytes(port.master, {0x20, 0x10, 0x30}));
        EXPECT_EQ(readBytes(port.master, 3), (Bytes{0x10, 0x01, 0x11}));

        program.signal(sig);
        EXPECT_EQ(program.wait(), 0);
        struct termios after {};
        ASSERT_EQ(tcgetattr(port.slave, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
        deckhand::emulator::closePty(port);
    }
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 if not there.
long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == field + ":") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

const Bytes kDeviceTypeRequest = {0x00, 0x11, 0x11};
const Bytes kDeviceType = {0x12, 0x11, 0x20, 0x01, 0x44};
const char kDropNotice[] = "dropping the oldest from now on";

Bytes deviceTypeRequests(size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), kDeviceTypeRequest.begin(), kDeviceTypeRequest.end());
    return bytes;
}

TEST(Program, PeerThatNeverReadsKeepsMemoryBounded) {
    using namespace std::chrono;
    Program program;
    // A command split by a pause of the writer's must not turn into a dropped
    // fragment and a NAK: this test is about the output bound, not timing.
    ASSERT_TRUE(program.start({"--inter-byte-us", "5000000"}));
    const std::string path = program.firstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const long before = statusKb(program.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    const int fd = openRawLine(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);

    // Requests as fast as the line takes them, replies never read. Without a
    // bound the emulator took them all and kept every reply (16 MB of
    // requests, some 27 MB of replies); with it, its reading stops once the
    // queue is full, and this writer is held up in turn.
    const Bytes requests = deviceTypeRequests(1365);
    size_t written = 0;
    const auto end = steady_clock::now() + seconds(10);
    auto progress = steady_clock::now();
    while (written < 16'000'000 && steady_clock::now() < end &&
           steady_clock::now() - progress < milliseconds(200)) {
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLOUT;
        ::poll(&p, 1, 50);
        const size_t at = written % requests.size();
        const ssize_t n = ::write(fd, requests.data() + at, requests.size() - at);
        if (n > 0) {
            written += static_cast<size_t>(n);
            progress = steady_clock::now();
        } else if (n < 0 && errno == EAGAIN) {
            // Room reported but not enough for a tty buffer: let it drain.
            std::this_thread::sleep_for(milliseconds(1));
        } else {
            ASSERT_EQ(errno, EINTR) << std::strerror(errno);
        }
    }
    // Unbounded, the emulator took everything the writer had (16 MB).
    EXPECT_LT(written, 1'000'000u);
    const long peak = statusKb(program.pid(), "VmHWM");
    // AddressSanitizer's own bookkeeping makes the figure meaningless there.
    if (!kSanitizedBuild) {
        EXPECT_LT(peak - before, 8 * 1024) << "kB more after " << written << " bytes written";
    }

    // Read now, the line carries whole replies only, fewer than the requests.
    Bytes line;
    for (Bytes got; !(got = readBytes(fd, 1 << 20, milliseconds(200))).empty();)
        line.insert(line.end(), got.begin(), got.end());
    size_t whole = 0;
    while (whole + kDeviceType.size() <= line.size() &&
           std::equal(kDeviceType.begin(), kDeviceType.end(), line.begin() + whole))
        whole += kDeviceType.size();
    EXPECT_EQ(whole, line.size()) << "not a whole device type reply at byte " << whole;
    EXPECT_LT(line.size() / kDeviceType.size(), written / kDeviceTypeRequest.size());
    // And the deck goes on answering: the request the writer stopped in the
    // middle of is finished, then one more is sent; both are answered.
    const size_t size = kDeviceTypeRequest.size();
    const size_t tail = (size - written % size) % size;
    Bytes more(kDeviceTypeRequest.end() - static_cast<long>(tail), kDeviceTypeRequest.end());
    more.insert(more.end(), kDeviceTypeRequest.begin(), kDeviceTypeRequest.end());
    ASSERT_TRUE(writeBytes(fd, more));
    Bytes answers = kDeviceType;
    if (tail != 0) answers.insert(answers.end(), kDeviceType.begin(), kDeviceType.end());
    EXPECT_EQ(readBytes(fd, answers.size()), answers);
    ::close(fd);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    const std::string err = program.rest(true);
    EXPECT_EQ(occurrences(err, kDropNotice), 1u) << err;
}

TEST(Program, DroppedRepliesAreNotedOnceInTheTrace) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string trace = dir + "/trace";
    Program program;
    // The replies are an hour late, so all of them wait in the queue; a
    // command split by a pause of the writer's stays one command.
    ASSERT_TRUE(program.start(
        {"--trace", trace, "--latency-us", "3600000000", "--inter-byte-us", "5000000"}));
    const std::string path = program.firstLine();
    const int fd = openRawLine(path);
    ASSERT_GE(fd, 0);
    // Twice as many replies as the bound holds (5 bytes each).
    constexpr size_t kOverflowAt = 65536 / 5 + 1;
    constexpr size_t kRequests = 2 * kOverflowAt;
    ASSERT_TRUE(writeBytes(fd, deviceTypeRequests(kRequests)));

    const std::regex command("[0-9]+ 00 11 11");
    const std::regex note("[0-9]+ # dropping the oldest replies: more than 65536 bytes waiting");
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines.size() < kRequests + 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines.clear();
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    ::close(fd);

    ASSERT_EQ(lines.size(), kRequests + 1);
    size_t commands = 0;
    size_t notes = 0;
    for (const std::string& line : lines) {
        if (std::regex_match(line, note)) {
            ++notes;
            EXPECT_GE(commands, kOverflowAt) << "noted before the queue overflowed";
        } else {
            EXPECT_TRUE(std::regex_match(line, command)) << line;
            ++commands;
        }
    }
    EXPECT_EQ(notes, 1u);
    EXPECT_EQ(occurrences(program.rest(true), kDropNotice), 1u);
    std::remove(trace.c_str());
    ::rmdir(dir.c_str());
}

TEST(Program, TraceThatCannotBeWrittenEndsItCleanlyWithExitCode1) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/vtr";
    Program program;
    // /dev/full opens and takes no byte: every write fails with ENOSPC.
    ASSERT_TRUE(program.start({"--link", link, "--trace", "/dev/full"}));
    ASSERT_FALSE(program.firstLine().empty());
    const int fd = openRawLine(link);
    ASSERT_GE(fd, 0);
    // Two commands in one write: the second line is not tried, nor reported.
    ASSERT_TRUE(writeBytes(fd, {0x00, 0x11, 0x11, 0x20, 0x01, 0x21}));

    EXPECT_EQ(program.wait(), 1);
    ::close(fd);
    EXPECT_EQ(program.rest(true), std::string("deckhand-emulator: cannot write trace file "
                                              "/dev/full: ") +
                                      std::strerror(ENOSPC) + "; stopping\n");
    EXPECT_FALSE(exists(link)); // cleaned up as on SIGTERM
    ::rmdir(dir.c_str());
}

TEST(Program, BadOptionGivesOneLineAndExitCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--fps", "24"}, {"--latency-us"}, {"--device-type", "xyz"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        Program program;
        ASSERT_TRUE(program.start(args));
        EXPECT_EQ(program.wait(), 2);
        const std::string err = program.rest(true);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("deckhand-emulator: ", 0), 0u) << err;
        EXPECT_EQ(program.rest(false), "");
    }
}

TEST(Program, HelpListsEveryOption) {
    Program program;
    ASSERT_TRUE(program.start({"--help"}));
    EXPECT_EQ(program.wait(), 0);
    const std::string help = program.rest(false);
    for (const char* option :
         {"--device", "--link", "--trace", "--device-type", "--fps", "--silent", "--latency-us",
          "--truncate", "--bad-checksum", "--garbage", "--slow-bytes-us", "--late-reply-us",
          "--nak-all", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Every option of the command line's tables is in --help, and --version
// prints the name and the number.
TEST(Program, HelpNamesEveryOptionOfTheTablesAndVersionItsNumber) {
    Program help;
    ASSERT_TRUE(help.start({"--help"}));
    EXPECT_EQ(help.wait(), 0);
    const std::string text = help.rest(false);
    const std::vector<deckhand::emulator::OptionName> names = deckhand::emulator::optionNames();
    EXPECT_GT(names.size(), 20U);
    for (const deckhand::emulator::OptionName& option : names)
        EXPECT_NE(text.find(std::string("  ") + option.name + " "), std::string::npos)
            << option.name;

    Program version;
    ASSERT_TRUE(version.start({"--version"}));
    EXPECT_EQ(version.wait(), 0);
    const std::string said = version.rest(false);
    EXPECT_EQ(said.rfind("deckhand-emulator ", 0), 0U) << said;
    EXPECT_EQ(said.back(), '\n') << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '.'), 2) << said;
}

// The real program started at LOCAL: play and fast forward are acknowledged,
// the tape stays where it is and the status says LOCAL and STOP.
TEST(Program, LocalAcknowledgesTransportCommandsWithoutObeying) {
    for (const char* set : {"", "--all-commands"}) {
        SCOPED_TRACE(set);
        std::vector<std::string> args = {"--local"};
        if (*set) args.emplace_back(set);
        Program program;
        ASSERT_TRUE(program.start(args));
        const std::string path = program.firstLine();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        const int fd = openRawLine(path);
        ASSERT_GE(fd, 0);

        for (const Bytes& command : {Bytes{0x20, 0x01, 0x21}, Bytes{0x20, 0x10, 0x30}}) {
            ASSERT_TRUE(writeBytes(fd, command));
            EXPECT_EQ(readBytes(fd, 3), (Bytes{0x10, 0x01, 0x11}));
        }
        ASSERT_TRUE(writeBytes(fd, {0x61, 0x20, 0x03, 0x84}));
        EXPECT_EQ(readBytes(fd, 6), (Bytes{0x73, 0x20, 0x01, 0x20, 0x00, 0xB4}));
        // Stopped, the tape reads 00:00:00:00 however long the wind lasted.
        ASSERT_TRUE(writeBytes(fd, {0x61, 0x0C, 0x01, 0x6E}));
        EXPECT_EQ(readBytes(fd, 7), (Bytes{0x74, 0x04, 0x00, 0x00, 0x00, 0x00, 0x78}));
        ::close(fd);

        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
}

TEST(Program, RefusesALinkPathThatIsTaken) {
    for (Occupant occupant : {Occupant::File, Occupant::LinkToFile, Occupant::DanglingLink}) {
        SCOPED_TRACE(static_cast<int>(occupant));
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string link = dir + "/vtr";
        const std::string theirs = dir + "/theirs";
        const std::string trace = dir + "/trace";
        ASSERT_TRUE(writeFile(theirs, "theirs\n"));
        ASSERT_TRUE(occupy(occupant, link, theirs));

        Program program;
        ASSERT_TRUE(program.start({"--link", link, "--trace", trace}));
        EXPECT_EQ(program.wait(), 1);
        const std::string err = program.rest(true);
        EXPECT_NE(err.find("cannot make link " + link), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(program.rest(false), "");

        expectUntouched(occupant, link, theirs);
        EXPECT_EQ(contents(theirs), "theirs\n");
        EXPECT_FALSE(exists(trace));
        std::remove(link.c_str());
        std::remove(theirs.c_str());
        ::rmdir(dir.c_str());
    }
}

TEST(Program, LeavesWhatReplacedItsLinkAtExit) {
    for (Occupant occupant : {Occupant::File, Occupant::LinkToFile}) {
        SCOPED_TRACE(static_cast<int>(occupant));
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string link = dir + "/vtr";
        const std::string theirs = dir + "/theirs";
        const std::string swap = dir + "/swap";
        ASSERT_TRUE(writeFile(theirs, "theirs\n"));

        Program program;
        ASSERT_TRUE(program.start({"--link", link}));
        const std::string path = program.firstLine();
        ASSERT_EQ(linkTarget(link), path);
        // Put in place in one step, as an editor saving over the path would.
        ASSERT_TRUE(occupy(occupant, swap, theirs));
        ASSERT_EQ(std::rename(swap.c_str(), link.c_str()), 0);

        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
        expectUntouched(occupant, link, theirs);
        EXPECT_NE(program.rest(true).find("left " + link + " in place"), std::string::npos);
        std::remove(link.c_str());
        std::remove(theirs.c_str());
        ::rmdir(dir.c_str());
    }
}

TEST(Program, DeviceThatCannotBeOpenedFails) {
    Program program;
    ASSERT_TRUE(program.start({"--device", "/nonexistent/tty"}));
    EXPECT_EQ(program.wait(), 1);
    EXPECT_NE(program.rest(true).find("/nonexistent/tty"), std::string::npos);
}

} // namespace

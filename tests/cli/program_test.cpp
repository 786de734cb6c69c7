// SPDX-License-Identifier: MIT
// The real deckhand-cli program against the emulated deck: subcommands and exit codes.
#include "protocol/catalogue.h"
#include "serial/line.h"
#include "support/child_process.h"
#include "support/deck_on_pty.h"
#include "support/ser2net.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace deckhand {
namespace {

// Runs the built deckhand-cli as a child process and checks its exit status, its output and, with
// a deck on a pseudo-terminal, the bytes that arrive there. Most tests go through runCli, which
// starts the program with its output in scratch files, waits for its end and reads the files back;
// tests that signal a running program call start and finish themselves. The statuses checked are 0
// for success, 1 for a bad answer from the deck or a failed script step, 2 for a port that cannot
// be used and 64 for a usage error. With --emulate the program needs no port; other tests pass it
// the path of a deck or the address of a server.
const std::string kProgram = DECKHAND_CLI_BIN;
const std::string kExample = std::string(DECKHAND_SOURCE_DIR) + "/examples/acceptance.yaml";

// A file that cannot be opened reads as an empty string, not as an error. waitForLines relies on
// this while the program has yet to create its log.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty lines are dropped, so sizes and indices count only lines with text. A last line without a
// newline counts too.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// A scratch directory removed at the end of the test.
struct Scratch {
    // mkdtemp writes the directory's name over the X's, so the template has to be a writable array
    // and not a pointer to a literal. If it fails, dir becomes /tmp itself, a value the destructor
    // checks for.
    Scratch() {
        char name[] = "/tmp/deckhand-cli-test-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    // Without the comparison, a failed mkdtemp would end in an rm -rf of /tmp.
    ~Scratch() {
        const std::string command = "rm -rf '" + dir + "'";
        if (dir != "/tmp") (void)std::system(command.c_str());
    }
    // A copy would name the same directory, and the first of the two to be destroyed would remove
    // it under the other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// The program started with its stdout and stderr in files of the scratch
// directory, SIGINT and SIGTERM at their default actions whatever this test
// program was started with; killed and reaped if a test leaves it running.
struct Started {
    // Held by pointer, so that a Started can be moved out of start while the ChildProcess object
    // stays where it is.
    std::unique_ptr<test::ChildProcess> child = std::make_unique<test::ChildProcess>();
    std::string out;
    std::string err;
    // Becomes true only when both output files were opened and the child started; finish answers
    // -1 at once otherwise.
    bool ok = false;
};

// The counter is shared by all calls in this test program, so the files are out1 and err1, then
// out2 and err2, and two programs started in one scratch directory do not overwrite each other's
// output. The Scratch has to outlive the child and the reading of the files.
Started start(const Scratch& scratch, const std::vector<std::string>& args) {
    static int serial = 0;
    Started started;
    ++serial;
    started.out = scratch.file("out" + std::to_string(serial));
    started.err = scratch.file("err" + std::to_string(serial));
    const int out = ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0 && err >= 0) {
        test::ChildProcess::Options options;
        options.argv = {kProgram};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.out = out;
        options.err = err;
        options.defaultSignals = {SIGINT, SIGTERM};
        started.ok = started.child->start(options);
    }
    // These descriptors are of no more use here, since the output is read back later by path. They
    // are closed whether or not the start worked, and one by one, because one open may have failed
    // and the other not.
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    return started;
}

// The exit status, 128 + the signal for a program a signal ended, or -1 for
// one still running after a minute (killed then by its ChildProcess).
int finish(Started& started) {
    if (!started.ok) return -1;
    const test::Ending ending = started.child->wait(std::chrono::minutes(1));
    if (!ending.ended) return -1;
    // A program that SIGINT (2) kills gives 130 and one that SIGTERM (15) kills gives 143, so a
    // test that expects 0 after a signal also proves that the program caught it and left by
    // itself.
    return WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 128 + WTERMSIG(ending.status);
}

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// The files are read only after finish, when the program has written all it will. The text is
// copied into Ran because the directory goes away on return. Scratch is declared before Started
// and so destroyed after it: a child still running is ended before its directory is removed.
Ran runCli(const std::vector<std::string>& args) {
    Scratch scratch;
    Started started = start(scratch, args);
    Ran ran;
    ran.exit = finish(started);
    ran.out = readFile(started.out);
    ran.err = readFile(started.err);
    return ran;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CliProgram, HelpForTheProgramAndEverySubcommand) {
    const Ran top = runCli({"--help"});
    EXPECT_EQ(top.exit, 0);
    EXPECT_TRUE(contains(top.out, "Usage: deckhand-cli")) << top.out;
    for (const char* sub : {"list", "send", "status", "poll", "watch", "run"}) {
        const Ran ran = runCli({sub, "--help"});
        EXPECT_EQ(ran.exit, 0) << sub;
        EXPECT_TRUE(contains(ran.out, std::string("deckhand-cli ") + sub)) << ran.out;
    }
}

// The subcommands come from one table: --help lists them all, in the order
// they have always had, and each one answers --help of its own.
TEST(CliProgram, HelpListsEverySubcommandInItsOrder) {
    const Ran top = runCli({"--help"});
    ASSERT_EQ(top.exit, 0);
    const std::string heading = "Subcommands:\n";
    const size_t at = top.out.find(heading);
    ASSERT_NE(at, std::string::npos) << top.out;
    std::vector<std::string> listed;
    for (const std::string& line : lines(top.out.substr(at + heading.size())))
        listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    const std::vector<std::string> expected{"list", "send",    "status",  "poll",   "watch",
                                            "run",  "qualify", "monitor", "doctor", "replay"};
    EXPECT_EQ(listed, expected);
    for (const std::string& sub : listed) {
        const Ran ran = runCli({sub, "--help"});
        EXPECT_EQ(ran.exit, 0) << sub;
        EXPECT_TRUE(contains(ran.out, "Usage: deckhand-cli " + sub)) << ran.out;
    }
}

TEST(CliProgram, ListPrintsPortsAndJson) {
    EXPECT_EQ(runCli({"list"}).exit, 0);
    const Ran ran = runCli({"list", "--json"});
    ASSERT_EQ(ran.exit, 0) << ran.err;
    const auto parsed = nlohmann::json::parse(ran.out);
    ASSERT_TRUE(parsed.at("ports").is_array());
    // The machine may have no serial ports at all, so the array may be empty; the loop checks the
    // form of whatever entries there are.
    for (const auto& port : parsed.at("ports")) {
        EXPECT_TRUE(port.at("path").is_string());
        EXPECT_TRUE(port.contains("vendor") && port.contains("model") && port.contains("serial"));
    }
}

// The last byte of each message is the sum of those before it: 20 + 01 = 21 for Play and 10 + 01 =
// 11 for the Ack, in hex. The caller gives a name or bare bytes and the program adds the checksum.
TEST(CliProgram, SendPrintsTheExchange) {
    const Ran ran = runCli({"--emulate", "send", "play"});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    EXPECT_TRUE(contains(ran.out, "sent:       20 01 21  (Play)")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "reply:      10 01 11  (Ack)")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "outcome:    ack")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "round trip: ")) << ran.out;

    // With --emulate a "-" may stand in the place of PORT, or be left out as in the call above;
    // both forms have to work.
    const Ran model = runCli({"--emulate", "send", "-", "device-type"});
    EXPECT_EQ(model.exit, 0) << model.err;
    EXPECT_TRUE(contains(model.out, "meaning:    model BVW-40 (code 2001)")) << model.out;

    const Ran words = runCli({"--emulate", "send", "20", "10"});
    EXPECT_EQ(words.exit, 0) << words.err;
    EXPECT_TRUE(contains(words.out, "sent:       20 10 30  (Fast Forward)")) << words.out;

    // A name of two words arrives as two arguments and has to be joined again; it yields the same
    // 20 10 30 as the hex words before it.
    const Ran name = runCli({"--emulate", "send", "-", "fast", "forward"});
    EXPECT_EQ(name.exit, 0) << name.err;
    EXPECT_TRUE(contains(name.out, "sent:       20 10 30  (Fast Forward)")) << name.out;

    const Ran vitc = runCli({"--emulate", "send", "VITC"});
    EXPECT_TRUE(contains(vitc.out, "meaning:    VITC 00:00:00:00")) << vitc.out;
}

TEST(CliProgram, SendJsonIsOneObject) {
    const Ran ran = runCli({"--emulate", "send", "--json", "61 20 0a"});
    ASSERT_EQ(ran.exit, 0) << ran.err;
    const auto parsed = nlohmann::json::parse(ran.out);
    // The checksum is 61 + 20 + 0a = 8b in hex. The reply to this request carries ten status
    // bytes, which is the size checked below.
    EXPECT_EQ(parsed.at("sent"), "61 20 0a 8b");
    EXPECT_EQ(parsed.at("outcome"), "reply");
    EXPECT_EQ(parsed.at("details").at("kind"), "status data");
    EXPECT_EQ(parsed.at("details").at("status_bytes").size(), 10U);
    EXPECT_EQ(parsed.at("details").at("status_set"), nlohmann::json::array({"STOP"}));
    EXPECT_TRUE(parsed.at("round_trip_us").is_number());
}

// The two bytes given have no checksum, so they pass as a well-formed message that the deck then
// refuses. The refusal is itself a complete reply, 11 + 12 + 01 = 24, yet the exit status is 1
// because the command was not accepted.
TEST(CliProgram, SendNamesTheNakBitsAndExitsOne) {
    const Ran ran = runCli({"--emulate", "send", "20 7f"});
    EXPECT_EQ(ran.exit, 1);
    EXPECT_TRUE(contains(ran.out, "11 12 01 24  (Nak)")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "nak: undefined command")) << ran.out;
}

struct CliOnDeck : test::WithDeck, ::testing::Test {};

TEST_F(CliOnDeck, SilenceAndShortRepliesExitOne) {
    emulator::DeckOptions options;
    options.silent = true;
    deck.setOptions(options);
    const Ran silent = runCli({"send", deck.path(), "play"});
    EXPECT_EQ(silent.exit, 1);
    EXPECT_TRUE(contains(silent.out, "outcome:    no reply")) << silent.out;

    // The options object is used again, so silent has to be cleared, or the deck would still not
    // answer. With truncate at 2, the three bytes 10 01 11 of the Ack end after 10 01, hence "2 of
    // 3 bytes".
    options.silent = false;
    options.truncate = 2;
    deck.setOptions(options);
    const Ran shortReply = runCli({"send", deck.path(), "play"});
    EXPECT_EQ(shortReply.exit, 1);
    EXPECT_TRUE(contains(shortReply.out, "outcome:    short reply (2 of 3 bytes)"))
        << shortReply.out;
}

TEST_F(CliOnDeck, SlowRoundTripsAreMarked) {
    emulator::DeckOptions options;
    // 15,000 microseconds are 15 ms, well over the 9 ms mark. A late answer is only marked: the
    // exit status stays 0.
    options.latencyUs = 15'000;
    deck.setOptions(options);
    const Ran ran = runCli({"send", deck.path(), "stop"});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    EXPECT_TRUE(contains(ran.out, "(over 9 ms)")) << ran.out;
}

TEST_F(CliOnDeck, AHeldLineIsExitTwo) {
    Syscalls calls;
    // The line stays open in this process for the whole run of the child, which is what makes the
    // child find it in use. Closing it before runCli returns would take away the condition under
    // test.
    OpenResult held = openLine(calls, deck.path().c_str());
    ASSERT_TRUE(held.ok());
    const Ran ran = runCli({"send", deck.path(), "play"});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_TRUE(contains(ran.err, "held by another program")) << ran.err;
    closeLine(calls, held.line);
}

TEST(CliProgram, StatusNamesTheBits) {
    const Ran ran = runCli({"--emulate", "status"});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    EXPECT_TRUE(contains(ran.out, "device type: BVW-40 (code 2001)")) << ran.out;
    // 0x20 has one bit set, bit 5, and that bit of byte 1 is named STOP. A byte of 00, like byte 9
    // below, is printed with no names after it.
    EXPECT_TRUE(contains(ran.out, "byte 1: 20  STOP")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "byte 9: 00")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "time code:   LTC 00:00:00:00")) << ran.out;

    const Ran json = runCli({"--emulate", "status", "--json"});
    ASSERT_EQ(json.exit, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed.at("model"), "BVW-40");
    EXPECT_EQ(parsed.at("timecode"), "00:00:00:00");
    EXPECT_EQ(parsed.at("time_source"), "LTC");
    ASSERT_EQ(parsed.at("status").size(), 10U);
    EXPECT_EQ(parsed.at("status")[1].at("bits").at("STOP"), true);
    EXPECT_EQ(parsed.at("status")[0].at("bits").at("CASSETTE OUT"), false);
    // A bit without a name of its own still has a key, made from its byte and bit numbers, so the
    // JSON can be searched for it in the same way.
    EXPECT_EQ(parsed.at("status")[0].at("bits").at("byte 0 bit 3"), false);
}

TEST(CliProgram, PollFollowsThePollSequence) {
    // The count of 7 has to equal the length of kPollSequence for one full turn; if the sequence
    // gets longer or shorter, this argument has to follow or the size check below fails.
    const Ran ran = runCli({"--emulate", "poll", "--period", "0.01", "--count", "7"});
    ASSERT_EQ(ran.exit, 0) << ran.err;
    const auto rows = lines(ran.out);
    ASSERT_EQ(rows.size(), kPollSequence.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto row = nlohmann::json::parse(rows[i]);
        // An entry of kPollSequence is an index into kCommands, so the expected name comes from
        // the catalogue and not from a second list kept here.
        EXPECT_EQ(row.at("command"), kCommands[static_cast<size_t>(kPollSequence[i])].name);
        EXPECT_EQ(row.at("outcome"), "reply");
    }
}

// The records' later fields, as the real program writes them: who asked,
// and what the reply carried.
struct RecordFieldsCase {
    const char* name;
    std::vector<std::string> args;
    size_t row; // of the program's JSON Lines
    const char* origin;
    // Length of the whole reply in bytes, with its command bytes and checksum: 4 for the Nak 11 12
    // 01 24 and 5 for the device type 12 11 20 01 44.
    int replyExpected;
    const char* field; // one more field to check, with its value
    nlohmann::json value;
};

class CliProgramRecords : public ::testing::TestWithParam<RecordFieldsCase> {};

TEST_P(CliProgramRecords, AreInTheProgramsJson) {
    const RecordFieldsCase& c = GetParam();
    // The exit status is left unchecked because the rows differ in it: the refused command ends
    // with 1. Output and errors are printed if the wanted row is not there.
    const Ran ran = runCli(c.args);
    const auto rows = lines(ran.out);
    ASSERT_GT(rows.size(), c.row) << ran.out << ran.err;
    const auto row = nlohmann::json::parse(rows[c.row]);
    EXPECT_EQ(row.at("origin"), c.origin);
    EXPECT_EQ(row.at("reply_expected"), c.replyExpected);
    EXPECT_EQ(row.at(c.field), c.value) << rows[c.row];
}

// In the poll cases --count is one more than the row, so the record checked is the last one
// written: row 3 needs four polls. Its "+STOP" is a change although the deck did nothing, because
// it comes with the first status reply of the run.
INSTANTIATE_TEST_SUITE_P(
    Table, CliProgramRecords,
    ::testing::Values(RecordFieldsCase{"SendNak",
                                       {"--emulate", "send", "--json", "20 7f"},
                                       0,
                                       "cli",
                                       4,
                                       "nak",
                                       nlohmann::json::array({"undefined command"})},
                      RecordFieldsCase{"PolledModel",
                                       {"--emulate", "poll", "--period", "0", "--count", "1"},
                                       0,
                                       "poll",
                                       5,
                                       "model",
                                       "BVW-40"},
                      RecordFieldsCase{"PolledStatus",
                                       {"--emulate", "poll", "--period", "0", "--count", "4"},
                                       3,
                                       "poll",
                                       12,
                                       "status_changed",
                                       nlohmann::json::array({"+STOP"})},
                      RecordFieldsCase{"PolledTimeCode",
                                       {"--emulate", "poll", "--period", "0", "--count", "2"},
                                       1,
                                       "poll",
                                       7,
                                       "time_source",
                                       "LTC"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three polls of a sequence of two have to start again at its head: play, ltc, play.
TEST(CliProgram, PollTakesASequenceAndADuration) {
    const Ran ran =
        runCli({"--emulate", "poll", "--period", "0", "--count", "3", "--sequence", "play,ltc"});
    ASSERT_EQ(ran.exit, 0) << ran.err;
    const auto rows = lines(ran.out);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(nlohmann::json::parse(rows[0]).at("outcome"), "ack");
    EXPECT_EQ(nlohmann::json::parse(rows[1]).at("command"), "Current Time Sense (LTC)");
    EXPECT_EQ(nlohmann::json::parse(rows[2]).at("command"), "Play");

    // 0.3 s at one poll each 0.05 s makes about six. The bounds of 3 and 8 leave room for a slow
    // start or a busy machine, so the test does not hang on exact timing.
    const Ran timed = runCli({"--emulate", "poll", "--period", "0.05", "--duration", "0.3"});
    EXPECT_EQ(timed.exit, 0) << timed.err;
    EXPECT_GE(lines(timed.out).size(), 3U);
    EXPECT_LE(lines(timed.out).size(), 8U);

    // An unknown name anywhere in the sequence, or a count together with a duration, is a usage
    // error.
    EXPECT_EQ(runCli({"--emulate", "poll", "--sequence", "play,warp"}).exit, 64);
    EXPECT_EQ(runCli({"--emulate", "poll", "--count", "2", "--duration", "1"}).exit, 64);
}

// Looks again every 20 ms for up to five seconds, and may be called before the file exists. Tests
// use it to know that the program is past its start-up and at work before they send it a signal.
bool waitForLines(const std::string& path, size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (lines(readFile(path)).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(CliOnDeck, WatchLogsUntilSigintAndRestoresThePort) {
    // Terminal settings belong to the device and not to one descriptor, so this second descriptor
    // sees what the program changes. It is opened before the start to keep the original settings,
    // and O_NOCTTY keeps the device from becoming this process's controlling terminal.
    const int fd = ::open(deck.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);

    Scratch scratch;
    const std::string log = scratch.file("watch.log");
    Started started = start(scratch, {"watch", deck.path(), "--output", log});
    ASSERT_TRUE(started.ok);
    // Five logged lines mean that the program has set up the line, so the settings read next are
    // the ones it works with.
    ASSERT_TRUE(waitForLines(log, 5)) << readFile(started.err);

    struct termios during {};
    ASSERT_EQ(::tcgetattr(fd, &during), 0);
    // A pseudo-terminal keeps no parity, but takes the line's read time-out.
    EXPECT_NE(during.c_cc[VTIME], before.c_cc[VTIME]) << "the program set up the line";

    started.child->signal(SIGINT);
    // The settings are read again only after the program has ended, since they may be put back as
    // late as its exit. Status 0, not 130, shows that it handled SIGINT.
    EXPECT_EQ(finish(started), 0) << readFile(started.err);

    struct termios after {};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    ::close(fd);

    const auto rows = lines(readFile(log));
    ASSERT_GE(rows.size(), 5U);
    EXPECT_TRUE(contains(rows[0], " LTC 00:00:00:00 ")) << rows[0];
    // A time such as YYYY-MM-DDThh:mm:ss.mmm takes 23 characters, so the Z for UTC stands at index
    // 23. A row too short for that gives a blank and a failed check, not a read past its end.
    EXPECT_EQ(rows[0].size() > 24 ? rows[0][23] : ' ', 'Z') << rows[0];
}

TEST(CliProgram, WatchVitcAsJsonEndsCleanlyOnSigterm) {
    Scratch scratch;
    const std::string log = scratch.file("watch.jsonl");
    Started started =
        start(scratch, {"--emulate", "watch", "--source", "vitc", "--json", "--output", log});
    ASSERT_TRUE(waitForLines(log, 3)) << readFile(started.err);
    started.child->signal(SIGTERM);
    EXPECT_EQ(finish(started), 0);
    const auto rows = lines(readFile(log));
    ASSERT_GE(rows.size(), 3U);
    // Every row is parsed, the last one too, so a line cut off by SIGTERM would throw here and
    // fail the test.
    for (const auto& row : rows) {
        const auto parsed = nlohmann::json::parse(row);
        EXPECT_EQ(parsed.at("details").at("time_source"), "VITC");
    }
}

TEST(CliProgram, TheExampleScriptPasses) {
    Scratch scratch;
    const std::string junit = scratch.file("junit.xml");
    const Ran ran = runCli({"--emulate", "run", kExample, "--junit", junit});
    EXPECT_EQ(ran.exit, 0) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.out, "steps passed")) << ran.out;
    const std::string xml = readFile(junit);
    EXPECT_TRUE(contains(xml, "failures=\"0\"")) << xml;
    EXPECT_FALSE(contains(xml, "<failure")) << xml;
}

// Changes one expected value in a copy of the example script, so that exactly one step fails
// against an emulated deck that says BVW-40. The test depends on the example's first "model:
// BVW-40" belonging to its first step, and on that step's title.
TEST(CliProgram, AWrongExpectationFailsWithItsStepInTheJUnitReport) {
    Scratch scratch;
    std::string text = readFile(kExample);
    const std::string right = "model: BVW-40";
    const auto at = text.find(right);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, right.size(), "model: BVW-75");
    const std::string script = scratch.file("wrong.yaml");
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the program opens it.
    std::ofstream(script) << text;
    const std::string junit = scratch.file("junit.xml");
    const Ran ran = runCli({"--emulate", "run", "-", script, "--junit", junit});
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.out, "FAIL step 1: the deck says what it is")) << ran.out;
    const std::string xml = readFile(junit);
    EXPECT_TRUE(contains(xml, "failures=\"1\"")) << xml;
    // The text stops at "time=" because the duration differs from run to run.
    EXPECT_TRUE(contains(xml, "name=\"step 1: the deck says what it is\" time=")) << xml;
    EXPECT_TRUE(contains(xml, "<failure message=\"expected model BVW-75, got BVW-40")) << xml;
}

TEST(CliProgram, AMissingDeviceIsExitTwo) {
    const Ran ran = runCli({"send", "/dev/deckhand-no-such-port", "play"});
    EXPECT_EQ(ran.exit, 2);
    EXPECT_TRUE(contains(ran.err, "cannot use /dev/deckhand-no-such-port: no such device"))
        << ran.err;
    // /dev/null exists and can be opened, so this takes another way to exit 2 than the missing
    // path above: the device turns out to be no terminal.
    const Ran notSerial = runCli({"status", "/dev/null"});
    EXPECT_EQ(notSerial.exit, 2);
    EXPECT_TRUE(contains(notSerial.err, "not a serial port")) << notSerial.err;
}

// The same subcommands through a real ser2net on 127.0.0.1, raw and RFC 2217.
class CliThroughSer2net : public ::testing::TestWithParam<test::Ser2net::Mode> {};

TEST_P(CliThroughSer2net, SendsAndDecodesAsOnTheDevice) {
    if (test::Ser2net::program().empty())
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    test::DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    // Declared after the deck, so the server is destroyed first and its device is still there
    // until then.
    test::Ser2net server(deck.path(), GetParam());
    ASSERT_TRUE(server.ok()) << server.error();

    const Ran model = runCli({"send", server.url(), "device-type"});
    EXPECT_EQ(model.exit, 0) << model.err;
    EXPECT_TRUE(contains(model.out, "reply:      12 11 20 01 44")) << model.out;
    EXPECT_TRUE(contains(model.out, "meaning:    model BVW-40 (code 2001)")) << model.out;

    const Ran play = runCli({"send", server.url(), "play"});
    EXPECT_EQ(play.exit, 0) << play.err;
    EXPECT_TRUE(contains(play.out, "reply:      10 01 11  (Ack)")) << play.out;
    // One command for each of the two sends: the way through the network must neither lose nor
    // repeat any.
    EXPECT_EQ(deck.commands(2).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, CliThroughSer2net,
                         ::testing::Values(test::Ser2net::Mode::Raw, test::Ser2net::Mode::Rfc2217),
                         [](const auto& info) {
                             return info.param == test::Ser2net::Mode::Raw ? "Raw" : "Rfc2217";
                         });

TEST(CliProgram, ARefusedOrMalformedNetworkPortIsExitTwoWithTheReason) {
    const std::string port = std::to_string(test::freeLoopbackPort());
    const Ran refused = runCli({"send", "tcp://127.0.0.1:" + port, "play"});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_TRUE(contains(refused.err, "deckhand-cli: cannot use tcp://127.0.0.1:" + port +
                                          ": connection refused by 127.0.0.1:" + port))
        << refused.err;
    // This address has no port number, so it is refused for its form, with another message than an
    // address where nothing listens. Both end with status 2, not 64.
    const Ran malformed = runCli({"status", "rfc2217://127.0.0.1"});
    EXPECT_EQ(malformed.exit, 2);
    EXPECT_TRUE(contains(malformed.err, "rfc2217://127.0.0.1 is no network port")) << malformed.err;
}

// A word the program does not know is named for what it is, before any
// subcommand and after one.
TEST(CliProgram, UnknownOptionsAndSubcommandsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--emulate", "--bogus", "list"}, "--bogus"},
        {{"frob"}, "unknown subcommand 'frob'"},
        {{"--emulate", "frob", "--json"}, "unknown subcommand 'frob'"},
        {{"monitor", "--bogus"}, "--bogus"},
        // A required option missing as well: the unknown one is still named.
        {{"qualify", "--bogus"}, "unknown option '--bogus'"},
        {{"send", "--bogus"}, "--bogus"},
        {{}, "A subcommand is required"},
    };
    for (const Case& c : cases) {
        const Ran ran = runCli(c.args);
        EXPECT_EQ(ran.exit, 64) << c.said;
        EXPECT_TRUE(contains(ran.err, c.said)) << ran.err;
        EXPECT_EQ(ran.out, "") << c.said;
    }
}

TEST(CliProgram, VersionIsTheProgramsNameAndNumber) {
    const Ran ran = runCli({"--version"});
    EXPECT_EQ(ran.exit, 0);
    EXPECT_EQ(ran.out.rfind("deckhand-cli ", 0), 0U) << ran.out;
    const std::string number = ran.out.substr(std::string("deckhand-cli ").size());
    EXPECT_EQ(number.find_first_not_of("0123456789.\n"), std::string::npos) << ran.out;
    EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << ran.out;
}

TEST(CliProgram, UsageErrorsAreExitSixtyFour) {
    Scratch scratch;
    const Ran badOption = runCli({"send", "--no-such-option"});
    EXPECT_EQ(badOption.exit, 64);
    EXPECT_EQ(runCli({}).exit, 64);
    EXPECT_EQ(runCli({"fly"}).exit, 64);

    const Ran unknown = runCli({"--emulate", "send", "warp"});
    EXPECT_EQ(unknown.exit, 64);
    EXPECT_TRUE(contains(unknown.err, "unknown command 'warp'")) << unknown.err;

    // The third byte is taken for a checksum and compared with the sum of the others: 20 + 01 =
    // 21, not 2f.
    const Ran badHex = runCli({"--emulate", "send", "20 01 2f"});
    EXPECT_EQ(badHex.exit, 64);
    EXPECT_TRUE(contains(badHex.err, "the right one is 21")) << badHex.err;

    // Without --emulate the first argument is the port, so a lone "play" leaves something missing.
    const Ran noPort = runCli({"send", "play"});
    EXPECT_EQ(noPort.exit, 64);
    EXPECT_TRUE(contains(noPort.err, "PORT is required")) << noPort.err;

    const std::string script = scratch.file("bad.yaml");
    // The place in the message can be counted here: the time code is on the fourth line, after six
    // blanks, the nine characters of "timecode:" and one more blank, so it starts in column 17.
    std::ofstream(script) << "steps:\n  - send: play\n    expect:\n      timecode: 99:00:00:00\n";
    const Ran malformed = runCli({"--emulate", "run", script});
    EXPECT_EQ(malformed.exit, 64);
    EXPECT_TRUE(contains(malformed.err, script + ":4:17: expected a time code")) << malformed.err;

    const Ran missing = runCli({"--emulate", "run", scratch.file("none.yaml")});
    EXPECT_EQ(missing.exit, 64);
    EXPECT_TRUE(contains(missing.err, "cannot read the script")) << missing.err;
}

} // namespace
} // namespace deckhand

namespace deckhand {
namespace {

struct OnTheWire {
    std::vector<std::string> words; // after send PORT
    std::vector<uint8_t> bytes;     // what the deck must receive
    int exit;                       // -1: whatever the deck answers
};

class CliCommandSet : public test::WithDeck, public ::testing::TestWithParam<OnTheWire> {};

TEST_P(CliCommandSet, SendsTheCommandWithItsParameters) {
    // Empties the deck's record, so that received[0] is the command from this run.
    deck.clearTrace();
    std::vector<std::string> args = {"send", deck.path()};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    const Ran ran = runCli(args);
    if (GetParam().exit >= 0) {
        EXPECT_EQ(ran.exit, GetParam().exit) << ran.out << ran.err;
    } else {
        // Either status means that the command went out and the deck's answer was judged; 2 or 64
        // would mean that it was never sent.
        EXPECT_TRUE(ran.exit == 0 || ran.exit == 1) << ran.out << ran.err;
    }
    const auto received = deck.commands(1);
    ASSERT_EQ(received.size(), 1U) << ran.out << ran.err;
    EXPECT_EQ(received[0], GetParam().bytes);
}

// Time codes go out with frames first and hours last, each as two decimal digits in one byte, so
// 24 frames become 0x24 and the checksum is 24 + 31 + 24 = 79. Speeds are plain binary, 32 being
// 0x20, and the sign picks the command: 13 for shuttle 32, 23 for shuttle -32. In these rows the
// low digit of the first byte is the number of data bytes after the second: four for 24, one for
// 21 or 61, none for 20.
INSTANTIATE_TEST_SUITE_P(
    Table, CliCommandSet,
    ::testing::Values(
        OnTheWire{{"cue", "01:00:00:00"}, {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}, -1},
        OnTheWire{
            {"--fps", "25", "cue", "00:00:00:24"}, {0x24, 0x31, 0x24, 0x00, 0x00, 0x00, 0x79}, -1},
        OnTheWire{{"shuttle", "-32"}, {0x21, 0x23, 0x20, 0x64}, -1},
        OnTheWire{{"shuttle", "32"}, {0x21, 0x13, 0x20, 0x54}, -1},
        OnTheWire{{"jog", "1"}, {0x21, 0x11, 0x01, 0x33}, -1},
        OnTheWire{{"standby-on"}, {0x20, 0x05, 0x25}, -1},
        // Commands the emulated deck answers today.
        OnTheWire{{"status-sense", "0", "9"}, {0x61, 0x20, 0x09, 0x8A}, 0},
        OnTheWire{{"current-time-sense-vitc"}, {0x61, 0x0C, 0x02, 0x6F}, 0},
        OnTheWire{{"device-type-request"}, {0x00, 0x11, 0x11}, 0},
        OnTheWire{{"play"}, {0x20, 0x01, 0x21}, 0}));

struct BadParameter {
    std::vector<std::string> words;
    // Only a part of the message, so the wording around it may change.
    const char* errorPart;
};

class CliBadParameters : public test::WithDeck, public ::testing::TestWithParam<BadParameter> {};

// An error text alone would not prove that the port stayed silent. A good "stop" is therefore sent
// afterwards, and it has to be the first command on record; a byte sequence sent by the bad call
// would stand before it.
TEST_P(CliBadParameters, AreExitSixtyFourAndSendNothing) {
    deck.clearTrace();
    std::vector<std::string> args = {"send", deck.path()};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    const Ran bad = runCli(args);
    EXPECT_EQ(bad.exit, 64);
    EXPECT_TRUE(contains(bad.err, GetParam().errorPart)) << bad.err;
    EXPECT_TRUE(bad.out.empty()) << bad.out;
    // The next command is the first the deck hears.
    EXPECT_EQ(runCli({"send", deck.path(), "stop"}).exit, 0);
    const auto received = deck.commands(1);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], (std::vector<uint8_t>{0x20, 0x00, 0x20}));
}

// The frame limit follows --fps: at 25 the frames run from 0 to 24, so 24 is sent in the table
// above and 25 is refused here. In the last row 20 + 01 = 21, so a checksum of 22 is wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, CliBadParameters,
    ::testing::Values(BadParameter{{"cue", "25:00:00:00"}, "hours 25 out of range"},
                      BadParameter{{"cue", "1:00"}, "bad time code '1:00'"},
                      BadParameter{{"--fps", "25", "cue", "00:00:00:25"}, "frames 25"},
                      BadParameter{{"shuttle", "fast"}, "bad speed 'fast' for shuttle"},
                      BadParameter{{"shuttle", "-300"}, "bad speed '-300'"},
                      BadParameter{{"jog"}, "jog takes one signed speed"},
                      BadParameter{{"play", "now"}, "play takes no parameters"},
                      BadParameter{{"warp-drive", "9"}, "unknown command 'warp-drive 9'"},
                      BadParameter{{"20", "01", "22"}, "the checksum byte 22 is wrong"}));

} // namespace
} // namespace deckhand

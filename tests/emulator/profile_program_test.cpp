// SPDX-License-Identifier: MIT
// The emulator program with profiles: --profile, --list-profiles,
// --show-profile, --seed, options over a profile's keys, and a bad profile
// refused with one message and exit code 64 before anything is started.
#include "emulator/command_line.h"
#include "emulator/emulator_program.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::emulator::CommandLine;
using deckhand::emulator::parseCommandLine;
using deckhand::emulator::ParseResult;
using deckhand::test::openRawLine;
using deckhand::test::Program;
using deckhand::test::readBytes;
using deckhand::test::tempDir;
using deckhand::test::writeBytes;
using deckhand::test::writeFile;
using Bytes = std::vector<uint8_t>;

struct BadProfile {
    const char* name;
    const char* text; // written to the file; nullptr for the special cases below
    const char* says; // part of the one line on stderr
};

TEST(ProfileProgram, BadProfilesGiveOneMessageAndExitCode64) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const BadProfile cases[] = {
        {"unknown-key", "name: x\nreplies:\n  cue_up_always: true\n  colour: red\n",
         ":4: replies.colour: unknown key"},
        {"wrong-type", "faults:\n  silent: 3\n", ":2: faults.silent: should be true or false"},
        {"negative-time", "timing:\n  transitions:\n    stop_to_play_ms: -5\n",
         ":3: timing.transitions.stop_to_play_ms: -5 is negative"},
        {"unknown-command", "commands:\n  supported: [play, jogg]\n",
         ":2: commands.supported: unknown command 'jogg'"},
        {"syntax-error", "replies: [1,\n", ": not valid YAML"},
        {"duplicate-key", "faults:\n  silent: true\n  silent: false\n",
         ":3: faults.silent: given twice in one map (first on line 2)"},
        {"second-document", "name: x\n---\nname: y\n", ":2: (top): a second YAML document"},
        {"alias", "commands:\n  supported: &a [play]\n  ignored: *a\n",
         ":3: commands.ignored: an alias (*name) is not read"},
        {"deep", "timing:\n  reply: [[[[[[[[[[[[1]]]]]]]]]]]]\n",
         ":2: timing.reply: nested more than 8 deep"},
        {"minus-zero", "faults:\n  truncate: -0\n", ":2: faults.truncate: -0 has a minus sign"},
        {"empty-command", "commands:\n  supported:\n    - play\n    - ''\n",
         ":4: commands.supported: an empty command name"},
        {"empty", "", ": the profile is empty"},
        {"directory", nullptr, ": is a folder, not a profile file"},
        {"unreadable", nullptr, ": cannot read the profile"},
        {"no-such-name", nullptr, "no profile named 'no-such-name'"},
    };
    for (const BadProfile& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".yaml";
        const std::string name = c.name;
        if (c.text) {
            ASSERT_TRUE(writeFile(path, c.text));
        } else if (name == "directory") {
            path = dir + "/folder";
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        } else if (name == "unreadable") {
            // The superuser reads any file: a link to nowhere stands in then.
            if (geteuid() == 0) {
                ASSERT_EQ(::symlink((dir + "/gone").c_str(), path.c_str()), 0);
            } else {
                ASSERT_TRUE(writeFile(path, "name: x\n"));
                ASSERT_EQ(::chmod(path.c_str(), 0), 0);
            }
        } else {
            path = c.name;
        }
        const std::string link = dir + "/vtr";
        Program program;
        ASSERT_TRUE(program.start({"--profile", path, "--link", link}));
        EXPECT_EQ(program.wait(), 64);
        const std::string err = program.rest(true);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("deckhand-emulator: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        if (c.text || name != "no-such-name") {
            EXPECT_NE(err.find(path), std::string::npos) << err;
        }
        EXPECT_EQ(program.rest(false), ""); // no line served
        EXPECT_EQ(::access(link.c_str(), F_OK), -1);
        std::remove(path.c_str());
        ::rmdir(path.c_str());
    }
    ::rmdir(dir.c_str());
}

// What --profile and --show-profile name is read only when it is a regular
// file of at most a mebibyte: a device, a FIFO with no writer or a huge file
// ends the program at once with one line and 64, and nothing is served.
TEST(ProfileProgram, RefusesFilesThatAreNotSmallRegularFiles) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/fifo.yaml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: the size is what is refused, without writing 100 MB.
    const std::string huge = dir + "/huge.yaml";
    ASSERT_TRUE(writeFile(huge, "name: huge\n"));
    ASSERT_EQ(::truncate(huge.c_str(), 100'000'000), 0);
    const std::string over = dir + "/over.yaml";
    ASSERT_TRUE(writeFile(over, "name: over\n#" + std::string(1 << 20, 'x') + "\n"));
    struct Case {
        std::string path;
        const char* says;
    };
    const char* const notRegular = ": is not a regular file (a device, a FIFO or a socket";
    const Case cases[] = {
        {"/dev/zero", notRegular},
        {"/dev/urandom", notRegular},
        {fifo, notRegular},
        {huge, ": the profile is 100000000 bytes; at most 1048576 are read"},
        {over, ": the profile is 1048589 bytes; at most 1048576 are read"},
    };
    for (const Case& c : cases) {
        for (const char* option : {"--profile", "--show-profile"}) {
            SCOPED_TRACE(c.path + " " + option);
            const std::string link = dir + "/vtr";
            Program program;
            ASSERT_TRUE(program.start({option, c.path, "--link", link}));
            EXPECT_EQ(program.wait(), 64);
            const std::string err = program.rest(true);
            EXPECT_EQ(err.rfind("deckhand-emulator: " + c.path + ": ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.path + c.says), std::string::npos) << err;
            EXPECT_EQ(program.rest(false), "");
            EXPECT_EQ(::access(link.c_str(), F_OK), -1);
        }
    }
    for (const std::string& path : {fifo, huge, over})
        std::remove(path.c_str());
    ::rmdir(dir.c_str());
}

TEST(ProfileProgram, ListsAndShowsTheShippedProfiles) {
    Program list;
    ASSERT_TRUE(list.start({"--list-profiles"}));
    EXPECT_EQ(list.wait(), 0);
    const std::string names = list.rest(false);
    for (const char* name : {"reference ", "slow-server ", "short-status ", "subset-recorder ",
                             "late ", "drop-frame ", "local "})
        EXPECT_NE(names.find(name), std::string::npos) << name;

    Program show;
    ASSERT_TRUE(show.start({"--show-profile", "slow-server"}));
    EXPECT_EQ(show.wait(), 0);
    const std::string yaml = show.rest(false);
    EXPECT_NE(yaml.find("name: slow-server"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("stop_to_play_ms: 700"), std::string::npos) << yaml;

    Program missing;
    ASSERT_TRUE(missing.start({"--show-profile", "nothing-like-it"}));
    EXPECT_EQ(missing.wait(), 64);
}

// The program started with a profile answers as it promises; an option on
// the command line wins over the profile's key.
TEST(ProfileProgram, ServesAProfileWithOptionsOverItsKeys) {
    struct Case {
        std::vector<std::string> args;
        size_t statusReply; // bytes in the answer to a 10-byte status request
    };
    for (const Case& c : {Case{{"--profile", "short-status"}, 12},
                          Case{{"--profile=short-status", "--truncate", "5"}, 5}, Case{{}, 13}}) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
        Program program;
        ASSERT_TRUE(program.start(c.args));
        const std::string path = program.firstLine();
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        const int fd = openRawLine(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeBytes(fd, {0x61, 0x20, 0x0A, 0x8B}));
        EXPECT_EQ(readBytes(fd, 20, std::chrono::milliseconds(300)).size(), c.statusReply);
        ::close(fd);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
}

TEST(ProfileProgram, PrintsTheSeedItDrewAndTakesAGivenOne) {
    Program drawn;
    ASSERT_TRUE(drawn.start({"--profile", "late"}));
    ASSERT_FALSE(drawn.firstLine().empty());
    drawn.signal(SIGTERM);
    EXPECT_EQ(drawn.wait(), 0);
    const std::string err = drawn.rest(true);
    EXPECT_EQ(err.rfind("deckhand-emulator: seed ", 0), 0u) << err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--profile", "late", "--seed", "7"},
          std::vector<std::string>{}}) {
        Program quiet;
        ASSERT_TRUE(quiet.start(args));
        ASSERT_FALSE(quiet.firstLine().empty());
        quiet.signal(SIGTERM);
        EXPECT_EQ(quiet.wait(), 0);
        EXPECT_EQ(quiet.rest(true), "");
    }
}

TEST(ProfileCommandLine, OptionsOverrideTheProfilesKeys) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(parseCommandLine({"--profile", "slow-server", "--seed", "5"}, line, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(line.deck.stopToPlayUs, 700'000u);
    EXPECT_EQ(line.deck.seed, 5u);
    EXPECT_TRUE(line.seedGiven);

    ASSERT_EQ(parseCommandLine({"--profile", "drop-frame", "--fps", "25", "--local", "--profile",
                                "short-status"},
                               line, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(line.deck.statusMaxBytes, 9); // the last --profile is the one read
    EXPECT_FALSE(line.deck.dropFrame);
    EXPECT_EQ(line.deck.fps, 25);
    EXPECT_TRUE(line.deck.local);

    ASSERT_EQ(
        parseCommandLine({"--profile", "drop-frame", "--timecode", "00:01:00:02"}, line, error),
        ParseResult::Run)
        << error;
    EXPECT_TRUE(line.deck.dropFrame);
    EXPECT_EQ(line.deck.startFrame, 30 * 60); // the first label of minute 1 is frame 1800

    EXPECT_EQ(parseCommandLine({"--profile", "no-such"}, line, error), ParseResult::BadProfile);
    EXPECT_EQ(parseCommandLine({"--seed", "x"}, line, error), ParseResult::Error);
    EXPECT_EQ(parseCommandLine({"--list-profiles"}, line, error), ParseResult::ListProfiles);
    EXPECT_EQ(parseCommandLine({"--show-profile", "late"}, line, error), ParseResult::ShowProfile);
    EXPECT_EQ(line.showProfile, "late");
}

} // namespace

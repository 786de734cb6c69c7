// SPDX-License-Identifier: MIT
// deckhand-emulator's options: defaults, every option's field, help and one-line errors.
#include "emulator/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using deckhand::emulator::CommandLine;
using deckhand::emulator::parseCommandLine;
using deckhand::emulator::ParseResult;
using Args = std::vector<std::string>;

TEST(CommandLine, DefaultsServeAHealthyPty) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(parseCommandLine({}, line, error), ParseResult::Run);
    EXPECT_TRUE(line.device.empty());
    EXPECT_EQ(line.deck.deviceType, 0x2001);
    EXPECT_EQ(line.deck.fps, 25);
    EXPECT_FALSE(line.deck.silent || line.deck.badChecksum || line.deck.garbage ||
                 line.deck.nakAll);
    EXPECT_FALSE(line.deck.truncate.has_value());
    EXPECT_FALSE(line.deck.lateReplyUs.has_value());
}

TEST(CommandLine, EveryOptionLandsInItsField) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(parseCommandLine({"--link",
                                "/tmp/vtr",
                                "--trace=/tmp/t",
                                "--device-type",
                                "0x2024",
                                "--fps",
                                "30",
                                "--silent",
                                "--latency-us",
                                "1500",
                                "--truncate=2",
                                "--bad-checksum",
                                "--garbage",
                                "--slow-bytes-us",
                                "300",
                                "--late-reply-us",
                                "0",
                                "--nak-all",
                                "--inter-byte-us",
                                "250000"},
                               line, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(line.link, "/tmp/vtr");
    EXPECT_EQ(line.trace, "/tmp/t");
    EXPECT_EQ(line.deck.deviceType, 0x2024);
    EXPECT_EQ(line.deck.fps, 30);
    EXPECT_TRUE(line.deck.silent);
    EXPECT_EQ(line.deck.latencyUs, 1500u);
    EXPECT_EQ(line.deck.truncate, 2u);
    EXPECT_TRUE(line.deck.badChecksum);
    EXPECT_TRUE(line.deck.garbage);
    EXPECT_EQ(line.deck.slowBytesUs, 300u);
    EXPECT_EQ(line.deck.lateReplyUs, 0u);
    EXPECT_TRUE(line.deck.nakAll);
    EXPECT_EQ(line.deck.interByteTimeoutUs, 250000u);

    ASSERT_EQ(parseCommandLine({"--device", "/dev/ttyUSB0", "--device-type", "b070"}, line, error),
              ParseResult::Run);
    EXPECT_EQ(line.device, "/dev/ttyUSB0");
    EXPECT_EQ(line.deck.deviceType, 0xB070);
}

TEST(CommandLine, HelpWinsOverTheRest) {
    CommandLine line;
    std::string error;
    EXPECT_EQ(parseCommandLine({"--silent", "--help"}, line, error), ParseResult::Help);
}

TEST(CommandLine, RejectsBadOptionsAndValuesWithOneLine) {
    const Args cases[] = {
        {"--bogus"},
        {"stray"},
        {"--fps", "24"},
        {"--fps"},
        {"--device-type", "12345"},
        {"--device-type", "20g1"},
        {"--device-type", ""},
        {"--latency-us", "-1"},
        {"--latency-us", "1e3"},
        {"--latency-us", "99999999999999999999999"},
        {"--slow-bytes-us", "x"},
        {"--late-reply-us", ""},
        {"--truncate", "256"},
        {"--inter-byte-us", "0"},
        {"--silent=yes"},
        {"--device", ""},
        {"--device", "/dev/ttyS0", "--link", "/tmp/x"},
        {"--echo=yes"},
        {"--role", "deck"},
        {"--command-every-ms", "0"},
        {"--command-every-ms", "50"},
        {"--echo", "--role", "controller"},
        {"--line-settings", "19200"},
        {"--line-settings", "19200,7E1"},
        {"--line-settings", "12345,8N1"},
    };
    for (const Args& args : cases) {
        CommandLine line;
        line.link = "untouched";
        std::string error;
        EXPECT_EQ(parseCommandLine(args, line, error), ParseResult::Error) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(line.link, "untouched") << args[0];
    }
}

TEST(CommandLine, HelpListsEveryOption) {
    const std::string help = deckhand::emulator::usageText();
    for (const char* option :
         {"--device ", "--link ", "--trace ", "--device-type ", "--fps ", "--silent",
          "--latency-us ", "--truncate ", "--bad-checksum", "--garbage", "--slow-bytes-us ",
          "--late-reply-us ", "--nak-all", "--inter-byte-us ", "--help", "--echo",
          "--role controller", "--command-every-ms N", "--line-settings "})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(CommandLine, LineFaultsLandInTheirFieldsAndDefaultToAPlainLine) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(parseCommandLine({}, line, error), ParseResult::Run);
    EXPECT_FALSE(line.faults.echo);
    EXPECT_EQ(line.faults.controllerPeriodUs, 0u);
    EXPECT_FALSE(line.faults.deckSettings.has_value());

    ASSERT_EQ(parseCommandLine({"--echo", "--line-settings", "19200,8N1"}, line, error),
              ParseResult::Run)
        << error;
    EXPECT_TRUE(line.faults.echo);
    ASSERT_TRUE(line.faults.deckSettings.has_value());
    EXPECT_EQ(line.faults.deckSettings->baud, 19200);
    EXPECT_EQ(line.faults.deckSettings->parity, deckhand::emulator::Parity::None);

    ASSERT_EQ(parseCommandLine({"--role", "controller"}, line, error), ParseResult::Run) << error;
    EXPECT_EQ(line.faults.controllerPeriodUs, 40'000u);
    // The period is read whichever comes first.
    ASSERT_EQ(parseCommandLine({"--role=controller", "--command-every-ms", "15"}, line, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(line.faults.controllerPeriodUs, 15'000u);
    ASSERT_EQ(parseCommandLine({"--role", "device"}, line, error), ParseResult::Run) << error;
    EXPECT_EQ(line.faults.controllerPeriodUs, 0u);
}

TEST(CommandLine, DeckOptionsLandInTheirFieldsAndDefaultToTodaysDeck) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(parseCommandLine({}, line, error), ParseResult::Run);
    EXPECT_TRUE(line.deck.allCommands);
    EXPECT_FALSE(line.deck.local);
    EXPECT_EQ(line.deck.userBits, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    ASSERT_EQ(
        parseCommandLine({"--all-commands", "--local", "--user-bits", "0a0B0c0D"}, line, error),
        ParseResult::Run)
        << error;
    EXPECT_TRUE(line.deck.allCommands);
    EXPECT_TRUE(line.deck.local);
    EXPECT_EQ(line.deck.userBits, (std::array<uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));

    CommandLine basic;
    ASSERT_EQ(parseCommandLine({"--basic-commands"}, basic, error), ParseResult::Run) << error;
    EXPECT_FALSE(basic.deck.allCommands);

    for (const Args& args :
         {Args{"--user-bits", "1234567"}, Args{"--user-bits", "123456789"},
          Args{"--user-bits", "1234567g"}, Args{"--user-bits"}, Args{"--local=yes"},
          Args{"--all-commands=1"}, Args{"--basic-commands=1"}}) {
        EXPECT_EQ(parseCommandLine(args, line, error), ParseResult::Error) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, HelpDescribesTheDeckOptions) {
    const std::string help = deckhand::emulator::usageText();
    for (const char* text :
         {"--all-commands", "--local ", "LOCAL", "acknowledged but not obeyed", "--user-bits "})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

} // namespace

// --timecode puts the tape there at start; a bad one is refused.
TEST(CommandLine, TimecodeStartsTheTapeThere) {
    struct Case {
        Args args;
        bool ok;
        int64_t frame;
    };
    const Case cases[] = {
        {{"--timecode", "01:02:00:00"}, true, int64_t{62} * 60 * 25},
        {{"--timecode=00:00:01:24"}, true, 25 + 24},
        {{"--fps", "30", "--timecode", "00:00:01:29"}, true, 30 + 29},
        {{"--timecode", "00:00:01:29", "--fps", "30"}, true, 30 + 29},
        {{"--timecode", "23:59:59:24"}, true, ((int64_t{23} * 60 + 59) * 60 + 59) * 25 + 24},
        {{"--timecode", "00:00:01:25"}, false, 0},
        {{"--timecode", "24:00:00:00"}, false, 0},
        {{"--timecode", "00:60:00:00"}, false, 0},
        {{"--timecode", "1:02:03:04"}, false, 0},
        {{"--timecode", "01-02-03-04"}, false, 0},
        {{"--timecode", "aa:02:03:04"}, false, 0},
        {{"--timecode"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CommandLine line;
        std::string error;
        const ParseResult result = parseCommandLine(c.args, line, error);
        if (!c.ok) {
            EXPECT_EQ(result, ParseResult::Error);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(result, ParseResult::Run) << error;
        EXPECT_EQ(line.deck.startFrame, c.frame);
    }
}

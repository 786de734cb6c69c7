// SPDX-License-Identifier: MIT
// The command catalogue on its own: rows, pop-up titles, transport buttons,
// the poll sequence and look-ups by bytes.
#include "protocol/catalogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace deckhand {
namespace {

TEST(Catalogue, NamesAndTitlesAreUniqueAndMessagesAreFramed) {
    std::set<std::string_view> names;
    std::set<std::string_view> titles;
    for (const Command& command : kCommands) {
        SCOPED_TRACE(std::string(command.name));
        EXPECT_TRUE(names.insert(command.name).second);
        if (!command.popupTitle.empty()) {
            EXPECT_TRUE(titles.insert(command.popupTitle).second);
        }
        ASSERT_GE(command.message.size(), 3u);
        ASSERT_LE(command.message.size(), 18u);
        // Every message ends with its checksum.
        EXPECT_EQ(command.message.back(),
                  checksum(command.message.first(command.message.size() - 1)));
    }
}

TEST(Catalogue, TheDecksOwnRepliesAreNotOfferedAndTransportCommandsAre) {
    EXPECT_TRUE(kCommands[kAckIndex].popupTitle.empty());
    EXPECT_TRUE(kCommands[kNakIndex].popupTitle.empty());
    for (const Command& command : kCommands) {
        if (command.transport != Transport::None) {
            EXPECT_FALSE(command.popupTitle.empty()) << command.name;
        }
    }
}

struct TransportCase {
    Transport transport;
    int index;
};

class TransportButtons : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportButtons, EachSendsItsOneCommand) {
    const TransportCase& c = GetParam();
    EXPECT_EQ(transportCommand(c.transport), c.index);
    int rows = 0;
    for (const Command& command : kCommands)
        rows += command.transport == c.transport;
    // None is every other row's; a button is exactly one row's.
    if (c.transport != Transport::None) {
        EXPECT_EQ(rows, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Buttons, TransportButtons,
                         ::testing::Values(TransportCase{Transport::Stop, kStopIndex},
                                           TransportCase{Transport::Play, kPlayIndex},
                                           TransportCase{Transport::Rewind, kRewindIndex},
                                           TransportCase{Transport::FastFwd, kFastFwdIndex},
                                           TransportCase{Transport::None, -1}));

TEST(Catalogue, ThePollSequenceNamesRowsOfTheCatalogue) {
    for (int index : kPollSequence) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, kCommandCount);
    }
    EXPECT_EQ(kCommands[static_cast<size_t>(kPollSequence[0])].name, "Device Type Request");
}

struct NameCase {
    std::vector<uint8_t> bytes;
    std::string_view name;
};

class CommandNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandNames, ComeFromTheRowWhoseBytesBeginTheMessage) {
    const NameCase& c = GetParam();
    EXPECT_EQ(commandName(c.bytes), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, CommandNames,
    ::testing::Values(NameCase{{0x20, 0x01, 0x21}, "Play"}, NameCase{{0x20, 0x01}, "Play"},
                      NameCase{{0x61, 0x0C, 0x02, 0x6F}, "Current Time Sense (VITC)"},
                      NameCase{{0x61, 0x20, 0x2A, 0xAB}, "Status Sense (bytes 2-11)"},
                      NameCase{{0x61, 0x0C, 0x01, 0x6E}, "Current Time Sense (LTC)"},
                      NameCase{{0x11, 0x12, 0x01, 0x24}, "Nak"},
                      NameCase{{0x61, 0x0C, 0x03, 0x70}, ""}, NameCase{{0x20, 0x03, 0x23}, ""},
                      NameCase{{0x20}, ""}, NameCase{{}, ""}));

} // namespace
} // namespace deckhand

// SPDX-License-Identifier: MIT
// Telnet framing for network lines: 0xFF doubled and un-doubled, commands and
// subnegotiations taken out wherever the reads split them, and port names.
#include "serial/network_syscalls.h"
#include "serial/telnet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using namespace deckhand::telnet;
using ByteList = std::vector<uint8_t>;
using Kind = Event::Kind;

struct EscapeCase {
    const char* name;
    ByteList data;
    ByteList wire;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class TelnetEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TelnetEscape, DoublesEveryFFAndTheReaderGivesTheDataBack) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(escape(c.data), c.wire);
    Reader reader;
    ByteList data;
    std::vector<Event> events;
    reader.feed(c.wire, data, events);
    EXPECT_EQ(data, c.data);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(reader.inCommand());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetEscape,
    ::testing::Values(EscapeCase{"Empty", {}, {}},
                      EscapeCase{"NoFF", {0x20, 0x01, 0x21}, {0x20, 0x01, 0x21}},
                      EscapeCase{"OneFF", {0x61, 0xFF, 0x20}, {0x61, 0xFF, 0xFF, 0x20}},
                      EscapeCase{"TwoFFs", {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
                      EscapeCase{"FFLast", {0x12, 0xFF}, {0x12, 0xFF, 0xFF}},
                      EscapeCase{"NearFF", {0xFE, 0xF0, 0xFA}, {0xFE, 0xF0, 0xFA}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    ByteList wire;
    ByteList data;
    std::vector<Event> events;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

Event cmd(uint8_t verb, uint8_t option = 0) {
    return Event{Kind::Command, verb, option, {}, false};
}
Event sub(uint8_t option, ByteList data, bool cut = false) {
    return Event{Kind::Subnegotiation, kSB, option, std::move(data), cut};
}

ByteList longSubnegotiation() {
    ByteList wire{kIAC, kSB, kComPortOption};
    wire.insert(wire.end(), kMaxSubnegotiation + 10, 0x41);
    wire.insert(wire.end(), {kIAC, kSE, 0x10});
    return wire;
}

// Each wire is also fed split at every point and byte by byte: the reader
// must give the same data and events however the reads cut it.
class TelnetRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TelnetRead, StripsCommandsWhereverTheReadsSplitThem) {
    const ReadCase& c = GetParam();
    for (size_t split = 0; split <= c.wire.size(); ++split) {
        Reader reader;
        ByteList data;
        std::vector<Event> events;
        reader.feed(Bytes(c.wire).first(split), data, events);
        reader.feed(Bytes(c.wire).subspan(split), data, events);
        EXPECT_EQ(data, c.data) << "split at " << split;
        EXPECT_EQ(events, c.events) << "split at " << split;
        EXPECT_FALSE(reader.inCommand()) << "split at " << split;
    }
    Reader reader;
    ByteList data;
    std::vector<Event> events;
    for (const uint8_t byte : c.wire)
        reader.feed(Bytes(&byte, 1), data, events);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetRead,
    ::testing::Values(
        ReadCase{"DataOnly", {0x10, 0x01, 0x11}, {0x10, 0x01, 0x11}, {}},
        ReadCase{"DoubledFF", {0x12, 0xFF, 0xFF, 0x01}, {0x12, 0xFF, 0x01}, {}},
        ReadCase{"OptionBetweenData",
                 {0x10, kIAC, kDO, kComPortOption, 0x01, 0x11},
                 {0x10, 0x01, 0x11},
                 {cmd(kDO, kComPortOption)}},
        ReadCase{"EveryVerb",
                 {kIAC, kWILL, 0, kIAC, kWONT, 1, kIAC, kDO, 3, kIAC, kDONT, 5},
                 {},
                 {cmd(kWILL, 0), cmd(kWONT, 1), cmd(kDO, 3), cmd(kDONT, 5)}},
        ReadCase{"NopCarriesNoOption", {kIAC, kNOP, 0x20}, {0x20}, {cmd(kNOP)}},
        ReadCase{"BaudAnswer",
                 {kIAC, kSB, kComPortOption, 101, 0x00, 0x00, 0x96, 0x00, kIAC, kSE, 0x10},
                 {0x10},
                 {sub(kComPortOption, {101, 0x00, 0x00, 0x96, 0x00})}},
        ReadCase{"FFInsideASubnegotiation",
                 {kIAC, kSB, kComPortOption, 101, 0xFF, 0xFF, 0x01, kIAC, kSE},
                 {},
                 {sub(kComPortOption, {101, 0xFF, 0x01})}},
        ReadCase{"TwoAnswersBackToBack",
                 {kIAC, kSB, kComPortOption, 103, 2, kIAC, kSE, kIAC, kSB, kComPortOption, 104, 1,
                  kIAC, kSE},
                 {},
                 {sub(kComPortOption, {103, 2}), sub(kComPortOption, {104, 1})}},
        ReadCase{"AnEmptySubnegotiation", {kIAC, kSB, 24, kIAC, kSE}, {}, {sub(24, {})}},
        ReadCase{"ALongSubnegotiationIsCut",
                 longSubnegotiation(),
                 {0x10},
                 {sub(kComPortOption, ByteList(kMaxSubnegotiation, 0x41), true)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetRead, AnUnfinishedCommandIsHeldUntilTheNextRead) {
    Reader reader;
    ByteList data;
    std::vector<Event> events;
    const ByteList first{0x10, kIAC, kSB, kComPortOption, 103};
    reader.feed(first, data, events);
    EXPECT_TRUE(reader.inCommand());
    EXPECT_EQ(data, (ByteList{0x10}));
    EXPECT_TRUE(events.empty());
    const ByteList second{2, kIAC, kSE, 0x01};
    reader.feed(second, data, events);
    EXPECT_FALSE(reader.inCommand());
    EXPECT_EQ(data, (ByteList{0x10, 0x01}));
    EXPECT_EQ(events, (std::vector<Event>{sub(kComPortOption, {103, 2})}));
}

TEST(TelnetWrite, CommandsAndSubnegotiationsAreFramedAndEscaped) {
    EXPECT_EQ(command(kWILL, kComPortOption), (ByteList{kIAC, kWILL, kComPortOption}));
    const ByteList baud{kSetBaudRate, 0x00, 0x00, 0x96, 0x00};
    EXPECT_EQ(subnegotiation(kComPortOption, baud),
              (ByteList{kIAC, kSB, kComPortOption, 1, 0x00, 0x00, 0x96, 0x00, kIAC, kSE}));
    const ByteList withFF{kSetBaudRate, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(subnegotiation(kComPortOption, withFF),
              (ByteList{kIAC, kSB, kComPortOption, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, kIAC, kSE}));
}

struct NameCase {
    const char* name;
    const char* text;
    bool network; // carries a network scheme
    bool valid;   // parses
    NetworkAddress address;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkNames, AreTakenApartOrRefusedInWords) {
    const NameCase& c = GetParam();
    EXPECT_EQ(!networkScheme(c.text).empty(), c.network);
    std::string problem;
    const auto address = parseNetworkAddress(c.text, &problem);
    EXPECT_EQ(address.has_value(), c.valid);
    if (c.valid) {
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(*address, c.address);
        EXPECT_EQ(networkPortName(*address), c.text);
        EXPECT_TRUE(problem.empty());
    } else if (c.network) {
        EXPECT_FALSE(problem.empty());
    }
}

using NK = NetworkAddress::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkNames,
    ::testing::Values(
        NameCase{"Raw", "tcp://127.0.0.1:4001", true, true, {NK::Raw, "127.0.0.1", "4001"}},
        NameCase{
            "Rfc2217", "rfc2217://deck-room:2217", true, true, {NK::Rfc2217, "deck-room", "2217"}},
        NameCase{"Ipv6", "tcp://[::1]:65535", true, true, {NK::Raw, "::1", "65535"}},
        NameCase{"Device", "/dev/ttyUSB0", false, false, {}},
        NameCase{"OtherScheme", "udp://127.0.0.1:4001", false, false, {}},
        NameCase{"NoPort", "tcp://127.0.0.1", true, false, {}},
        NameCase{"EmptyHost", "tcp://:4001", true, false, {}},
        NameCase{"PortZero", "tcp://host:0", true, false, {}},
        NameCase{"PortTooBig", "tcp://host:65536", true, false, {}},
        NameCase{"PortNotANumber", "rfc2217://host:telnet", true, false, {}},
        NameCase{"TrailingSlash", "tcp://host:4001/", true, false, {}},
        NameCase{"BareIpv6", "tcp://::1:4001", true, false, {}},
        NameCase{"OpenBracket", "tcp://[::1:4001", true, false, {}},
        NameCase{"SpaceInHost", "tcp://deck room:4001", true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test

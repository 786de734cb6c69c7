// SPDX-License-Identifier: MIT
// A recording read from the monitor's two capture formats, and the deck that
// answers from it: the recorded reply to the same bytes, in the recorded
// order, at the recorded time; the profile's answer for the rest.
#include "emulator/deck.h"
#include "emulator/replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::readRecording;
using deckhand::emulator::Recording;
using deckhand::emulator::ReplayBook;
using Bytes = std::vector<uint8_t>;

const Bytes kLtcSense{0x61, 0x0C, 0x01, 0x6E};
const Bytes kStop{0x20, 0x00, 0x20};
const Bytes kAck{0x10, 0x01, 0x11};

Bytes ltcReply(uint8_t frames) {
    Bytes reply{0x74, 0x04, frames, 0x00, 0x00, 0x00};
    unsigned sum = 0;
    for (uint8_t b : reply)
        sum += b;
    reply.push_back(static_cast<uint8_t>(sum));
    return reply;
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/deckhand-replay-XXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        if (fd >= 0) {
            (void)::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path;
};

void putLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void putBe32(std::string& out, uint32_t value) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A pcap of the monitor's kind: link type 147, a pseudo-header byte before
// each message.
std::string pcap(bool bigEndian, bool nanoseconds,
                 const std::vector<std::pair<uint64_t, std::pair<uint8_t, Bytes>>>& packets) {
    auto put = [&](std::string& out, uint32_t v) { bigEndian ? putBe32(out, v) : putLe32(out, v); };
    std::string out;
    put(out, nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
    out += bigEndian ? std::string("\0\2\0\4", 4) : std::string("\2\0\4\0", 4);
    put(out, 0);
    put(out, 0);
    put(out, 65535);
    put(out, 147);
    for (const auto& [stampUs, packet] : packets) {
        put(out, static_cast<uint32_t>(stampUs / 1'000'000));
        put(out,
            static_cast<uint32_t>(nanoseconds ? stampUs % 1'000'000 * 1000 : stampUs % 1'000'000));
        put(out, static_cast<uint32_t>(packet.second.size() + 1));
        put(out, static_cast<uint32_t>(packet.second.size() + 1));
        out.push_back(static_cast<char>(packet.first));
        out.append(packet.second.begin(), packet.second.end());
    }
    return out;
}

TEST(Replay, PcapInEitherByteOrderAndStampUnitGivesTheSameExchanges) {
    // A command at 1 s, its paired reply 2 ms later (last bytes); a note; a
    // command that went unanswered.
    const std::vector<std::pair<uint64_t, std::pair<uint8_t, Bytes>>> packets{
        {1'000'000, {0x00, kLtcSense}},
        {1'002'000, {0x11, ltcReply(0x05)}},
        {1'100'000, {0x80, Bytes{'h', 'i'}}},
        {1'200'000, {0x00, kStop}},
    };
    for (const bool big : {false, true})
        for (const bool ns : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (ns ? " ns" : " us"));
            TempFile file(pcap(big, ns, packets));
            Recording recording;
            std::string error;
            ASSERT_TRUE(readRecording(file.path, recording, error)) << error;
            ASSERT_EQ(recording.exchanges.size(), 2U);
            EXPECT_EQ(recording.exchanges[0].command, kLtcSense);
            EXPECT_EQ(recording.exchanges[0].reply, ltcReply(0x05));
            EXPECT_EQ(recording.exchanges[0].roundTripUs, 2000U);
            // Less the reply's six bytes after its first at 286 us each.
            EXPECT_EQ(recording.exchanges[0].latencyUs, 2000U - 6 * 286);
            EXPECT_EQ(recording.exchanges[1].command, kStop);
            EXPECT_FALSE(recording.exchanges[1].reply.has_value());
            EXPECT_TRUE(recording.warnings.empty());
        }
}

TEST(Replay, JsonLinesTakeExchangesAndLoneCommandsAndSayWhatTheyPassOver) {
    TempFile file(
        R"({"kind":"start","ports":[]})"
        "\n"
        R"({"kind":"exchange","sent":"61 0c 01 6e","reply":"74 04 05 00 00 00 7d","latency_us":-40,"latency_last_us":900,"stamp_us":10})"
        "\n"
        "garbage\n"
        R"({"kind":"command","sent":"20 00 20","stamp_us":50000})"
        "\n"
        R"({"kind":"exchange","sent":"20 00","reply":"10 01 11"})"
        "\n");
    Recording recording;
    std::string error;
    ASSERT_TRUE(readRecording(file.path, recording, error)) << error;
    ASSERT_EQ(recording.exchanges.size(), 2U);
    EXPECT_EQ(recording.exchanges[0].reply, ltcReply(0x05));
    EXPECT_EQ(recording.exchanges[0].latencyUs, 0U) << "a negative latency is read as none";
    EXPECT_EQ(recording.exchanges[0].roundTripUs, 900U);
    EXPECT_FALSE(recording.exchanges[1].reply.has_value());
    EXPECT_EQ(recording.exchanges[1].stampUs, 50000U);
    const std::vector<std::string> expected{
        "1 line that is not JSON passed over, the first at line 3",
        "1 record without a whole message passed over, the first at line 5",
        "1 negative reply times (a misaligned pairing) read as 0",
    };
    EXPECT_EQ(recording.warnings, expected);
}

TEST(Replay, RefusesWhatIsNoCapture) {
    struct Case {
        const char* what;
        std::string content;
        const char* error;
    };
    const Case cases[] = {
        {"no commands", "{\"kind\":\"start\"}\n", "no commands to play"},
        {"a line past 64 KiB", std::string(size_t{70} * 1024, 'x'), "longer than 64 KiB"},
        {"another link type",
         [] {
             std::string p = pcap(false, false, {});
             p[20] = 1;
             return p;
         }(),
         "link type 1"},
        {"a pcap cut in its header", pcap(false, false, {}).substr(0, 10),
         "cut short inside its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file(c.content);
        Recording recording;
        std::string error;
        EXPECT_FALSE(readRecording(file.path, recording, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    Recording recording;
    std::string error;
    EXPECT_FALSE(readRecording("/dev/zero", recording, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(Replay, RepeatedCommandsGetTheirRepliesInTheRecordedOrderThenTheLastAgain) {
    Recording recording;
    recording.exchanges = {{kLtcSense, ltcReply(1), 100, 100, 0},
                           {kStop, kAck, 200, 200, 0},
                           {kLtcSense, ltcReply(2), 300, 300, 0}};
    ReplayBook book(recording);
    std::vector<uint8_t> frames;
    for (int i = 0; i < 3; ++i) {
        const auto answer = book.answer(kLtcSense);
        ASSERT_TRUE(answer && answer->reply);
        frames.push_back((*answer->reply)[2]);
    }
    EXPECT_EQ(frames, (std::vector<uint8_t>{1, 2, 2}));
    EXPECT_FALSE(book.answer(Bytes{0x20, 0x01, 0x21}).has_value());
    const std::string report = book.report();
    EXPECT_NE(report.find("left the recording at its command 2: it sent 61 0c 01 6e where the "
                          "recording has 20 00 20"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("1 command the recording never saw"), std::string::npos) << report;
    EXPECT_NE(report.find("1 command sent more often than recorded"), std::string::npos) << report;
}

TEST(Replay, TheDeckAnswersFromTheRecordingAtItsTimeAndAsTheProfileOtherwise) {
    Recording recording;
    recording.exchanges = {{kStop, Bytes{0x10, 0x01, 0x11}, 2500, 2500, 0},
                           {kLtcSense, std::nullopt, 0, 0, 0}};
    DeckOptions options;
    options.replay = std::make_shared<ReplayBook>(recording);
    Deck deck(options);
    deck.receive(kStop, 1000);
    EXPECT_TRUE(deck.takeDue(3499).empty()) << "the recorded reply waits its recorded time";
    EXPECT_EQ(deck.takeDue(3500), kAck);
    deck.receive(kLtcSense, 5000);
    EXPECT_FALSE(deck.nextEventUs().has_value()) << "a command recorded unanswered gets nothing";
    // Device type was never recorded: the reference deck's answer.
    deck.receive(Bytes{0x00, 0x11, 0x11}, 10'000);
    EXPECT_EQ(deck.takeDue(10'000), (Bytes{0x12, 0x11, 0x20, 0x01, 0x44}));
}

} // namespace

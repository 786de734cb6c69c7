// SPDX-License-Identifier: MIT
// The Wireshark dissector made at build time, read by the real tshark: every
// row of the command set named, every reply kind the decoder knows named
// with its meaning, a field per monitor flag, pairs in one pass, captures
// written in time order, and captures of the older link type still read.
#include "app/exchange_record.h"
#include "app/line_monitor.h"
#include "app/monitor_capture.h"
#include "protocol/command_set.h"
#include "protocol/decode.h"
#include "protocol/messages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand {
namespace {

const std::string kDissector = DECKHAND_DISSECTOR;

std::vector<uint8_t> withChecksum(std::vector<uint8_t> bytes) {
    bytes.push_back(checksum(bytes));
    return bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-dissector-test-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~Scratch() {
        const std::string command = "rm -rf '" + dir + "'";
        if (dir != "/tmp") (void)std::system(command.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

bool haveTshark() {
    return std::system(
               "command -v tshark >/dev/null 2>&1 && command -v capinfos >/dev/null 2>&1") == 0;
}

// tshark's fields, one row a frame, split at '|'.
std::vector<std::vector<std::string>> tsharkFields(const Scratch& scratch, const std::string& pcap,
                                                   const std::vector<std::string>& fields) {
    const std::string listing = scratch.file("fields.txt");
    std::string command = "tshark -X lua_script:'" + kDissector + "' -r '" + pcap +
                          "' -T fields -E separator='|' -E occurrence=f";
    for (const std::string& field : fields)
        command += " -e " + field;
    command += " > '" + listing + "' 2> '" + listing + ".err'";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(listing + ".err");
    // The dissector loads and runs without a Lua error.
    const std::string warnings = readFile(listing + ".err");
    EXPECT_EQ(warnings.find("Lua"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("rror"), std::string::npos) << warnings;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(readFile(listing));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|'))
            row.push_back(cell);
        row.resize(fields.size());
        rows.push_back(row);
    }
    return rows;
}

// capinfos -o: "Strict time order:   True".
bool strictTimeOrder(const std::string& capinfos) {
    const size_t at = capinfos.find("Strict time order:");
    if (at == std::string::npos) return false;
    const std::string line = capinfos.substr(at, capinfos.find('\n', at) - at);
    return line.find("True") != std::string::npos;
}

// A command row's message with data that picks the row out: a fixed row's
// own byte, and for an open row a byte no fixed row of its bytes has.
std::vector<uint8_t> rowMessage(const CommandRow& row) {
    std::vector<uint8_t> data(static_cast<size_t>(row.dataCount()), 0x00);
    if (row.data == CommandData::Fixed) data[0] = row.fixed;
    if (row.data == CommandData::Count || (row.data == CommandData::Raw && !data.empty()))
        data[0] = 0x7E;
    return buildMessage(row.cmd1, row.cmd2, data);
}

MonitorEvent exchange(std::vector<uint8_t> command, std::vector<uint8_t> reply, uint64_t atUs) {
    MonitorEvent e;
    e.kind = MonitorEvent::Kind::Exchange;
    e.command.sender = Sender::Controller;
    e.command.bytes = std::move(command);
    e.command.firstUs = atUs;
    e.command.lastUs = atUs + 1000;
    e.reply.sender = Sender::Device;
    e.reply.bytes = std::move(reply);
    e.reply.firstUs = atUs + 3000;
    e.reply.lastUs = atUs + 4000;
    e.latencyUs = 2000;
    e.latencyLastUs = 3000;
    e.stampUs = e.reply.lastUs;
    return e;
}

TEST(Dissector, NamesEveryRowOfTheCommandSetByItsTitle) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    Scratch scratch;
    const std::string pcap = scratch.file("rows.pcap");
    CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(pcap, 1'700'000'000'000'000, error)) << error;
    uint64_t at = 0;
    std::vector<std::string> titles;
    for (const CommandRow& row : commandSet()) {
        const std::vector<uint8_t> message = rowMessage(row);
        CapturePacket packet;
        packet.stampUs = at += 10'000;
        // The deck's own replies, offered as rows, go the deck's way.
        packet.pseudo = (row.cmd1 >> 4) == 0x1 ? kCaptureFromDevice : 0;
        packet.payload = message;
        writer.add(packet);
        titles.emplace_back(row.title);
    }
    ASSERT_TRUE(writer.close());
    const auto rows = tsharkFields(
        scratch, pcap, {"frame.number", "deckhand9pin.command", "deckhand9pin.reply_kind"});
    ASSERT_EQ(rows.size(), titles.size());
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::string named = rows[i][1].empty() ? rows[i][2] : rows[i][1];
        EXPECT_EQ(named, titles[i]) << "frame " << rows[i][0];
    }
}

// What tshark must show for one reply: its kind's field and what it holds.
struct ReplyCase {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;
    std::string field; // the meaning's field
    std::string value; // its text, or empty to ask only that it is there
};

TEST(Dissector, NamesEveryReplyKindTheDecoderKnowsWithItsMeaning) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    std::vector<ReplyCase> cases = {
        {{0x00, 0x11, 0x11}, withChecksum({0x12, 0x11, 0x20, 0x20}), "deckhand9pin.model", ""},
        {{0x20, 0x01, 0x21}, {0x10, 0x01, 0x11}, "", ""},
        {{0x20, 0x7F, 0x9F}, {0x11, 0x12, 0x01, 0x24}, "deckhand9pin.nak", "undefined command"},
        {{0x61, 0x20, 0x03, 0x84},
         withChecksum({0x73, 0x20, 0x00, 0x01, 0x00}),
         "deckhand9pin.status",
         "PLAY"},
        {{0x61, 0x0C, 0x11, 0x7E},
         withChecksum({0x78, 0x04, 0x02, 0x01, 0x00, 0x10, 0x21, 0x43, 0x65, 0x87}),
         "deckhand9pin.user_bits",
         userBitsText(0x21, 0x43, 0x65, 0x87)},
        {{0x60, 0x2E, 0x8E}, withChecksum({0x71, 0x2E, 0x40}), "deckhand9pin.speed", "1x"},
        {{0x60, 0x36, 0x96}, withChecksum({0x71, 0x36, 0x01}), "deckhand9pin.timer_mode", "0x01"},
        {{0x61, 0x21, 0x00, 0x82},
         withChecksum({0x72, 0x21, 0x00, 0x04}),
         "deckhand9pin.extended_status",
         "byte 1 bit 2"},
    };
    // Every time data kind, named with its time code or user bits.
    for (unsigned kind = 0; kind < 256; ++kind) {
        const TimeSource* source = timeSource(static_cast<uint8_t>(kind));
        if (source == nullptr) continue;
        cases.push_back({{0x61, 0x0C, 0x01, 0x6E},
                         withChecksum({0x74, static_cast<uint8_t>(kind), 0x02, 0x01, 0x00, 0x10}),
                         source->userBitsOnly ? "deckhand9pin.user_bits" : "deckhand9pin.timecode",
                         source->userBitsOnly ? userBitsText(0x02, 0x01, 0x00, 0x10)
                                              : timecodeText(0x02, 0x01, 0x00, 0x10)});
    }
    // Every other sense return a row of the command set asks for.
    for (const CommandRow& row : commandSet())
        if (row.reply == ReplyExpected::SenseData && timeSource(row.replyCommand) == nullptr)
            cases.push_back(
                {rowMessage(row), withChecksum({0x71, row.replyCommand, 0x00}), "", ""});

    Scratch scratch;
    const std::string pcap = scratch.file("replies.pcap");
    CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(pcap, 1'700'000'000'000'000, error)) << error;
    uint64_t at = 0;
    for (const ReplyCase& c : cases)
        writer.event(exchange(c.request, c.reply, at += 20'000));
    ASSERT_TRUE(writer.close());

    std::vector<std::string> fields = {"deckhand9pin.reply_kind", "deckhand9pin.reply_to",
                                       "deckhand9pin.latency_us"};
    for (const ReplyCase& c : cases)
        if (!c.field.empty() && std::find(fields.begin(), fields.end(), c.field) == fields.end())
            fields.push_back(c.field);
    const auto rows = tsharkFields(scratch, pcap, fields);
    ASSERT_EQ(rows.size(), 2 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReplyCase& c = cases[i];
        const auto& row = rows[2 * i + 1];
        SCOPED_TRACE(spacedHex(c.reply));
        EXPECT_FALSE(row[0].empty());
        EXPECT_NE(row[0], "unknown");
        // The reply names its command's frame, in this one pass.
        EXPECT_EQ(row[1], std::to_string(2 * i + 1));
        EXPECT_EQ(row[2], "2000");
        if (c.field.empty()) continue;
        const size_t at =
            static_cast<size_t>(std::find(fields.begin(), fields.end(), c.field) - fields.begin());
        EXPECT_FALSE(row[at].empty()) << c.field;
        if (!c.value.empty()) {
            EXPECT_NE(row[at].find(c.value), std::string::npos) << row[at];
        }
    }
}

// Events reach the writer out of stamp order (a command given up on is
// reported half a second after the exchanges that followed it): the file
// is in time order, and each half of an exchange names the other's frame.
TEST(Dissector, ACaptureIsInTimeOrderAndPairsInOnePass) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    Scratch scratch;
    const std::string pcap = scratch.file("order.pcap");
    CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(pcap, 1'700'000'000'000'000, error)) << error;
    writer.note(0, "deckhand monitor: test");
    MonitorEvent alone;
    alone.kind = MonitorEvent::Kind::Command;
    alone.command.bytes = {0x20, 0x01, 0x21};
    alone.command.lastUs = 5'000;
    alone.flags = kFlagNoReply10ms | kFlagNoReply;
    // Two seconds of exchanges every 100 ms, the unanswered command reported
    // after the first five of them.
    for (int i = 0; i < 20; ++i) {
        writer.event(exchange({0x61, 0x0C, 0x01, 0x6E},
                              withChecksum({0x74, 0x04, 0x00, 0x00, 0x00, 0x00}),
                              10'000 + static_cast<uint64_t>(i) * 100'000));
        if (i == 4) writer.event(alone);
    }
    MonitorEvent guessed = exchange({0x20, 0x00, 0x20}, {0x10, 0x01, 0x11}, 3'000'000);
    guessed.flags = kFlagGuess;
    writer.event(guessed);
    ASSERT_TRUE(writer.close());

    const std::string info = scratch.file("capinfos.txt");
    ASSERT_EQ(std::system(("capinfos -o '" + pcap + "' > '" + info + "' 2>&1").c_str()), 0);
    EXPECT_TRUE(strictTimeOrder(readFile(info))) << readFile(info);

    const auto rows = tsharkFields(scratch, pcap,
                                   {"frame.number", "deckhand9pin.reply_in",
                                    "deckhand9pin.reply_to", "deckhand9pin.flags.no_reply",
                                    "deckhand9pin.flags.guess", "deckhand9pin.command"});
    ASSERT_EQ(rows.size(), 1U + 40U + 1U + 2U);
    // The lone command, stamped at 5 ms, comes right after the note, and
    // the first exchange after it.
    EXPECT_EQ(rows[1][5], "Play");
    EXPECT_EQ(rows[2][5], "Current Time Sense (LTC)");
    EXPECT_EQ(rows[2][1], "4");
    EXPECT_EQ(rows[3][2], "3");
    std::map<std::string, size_t> byFrame;
    for (size_t i = 0; i < rows.size(); ++i)
        byFrame[rows[i][0]] = i;
    size_t pairs = 0;
    for (const auto& row : rows) {
        if (row[1].empty()) continue;
        ++pairs;
        ASSERT_EQ(byFrame.count(row[1]), 1U);
        EXPECT_EQ(rows[byFrame[row[1]]][2], row[0]) << "frame " << row[0];
    }
    EXPECT_EQ(pairs, 21U);
    size_t unanswered = 0;
    for (const auto& row : rows)
        if (row[3] == "1" || row[3] == "True") ++unanswered;
    EXPECT_EQ(unanswered, 1U);
    EXPECT_TRUE(rows.back()[4] == "1" || rows.back()[4] == "True") << rows.back()[4];
}

// A capture of the older link type: the pseudo-header byte alone, paired
// by the dissector from the order of the packets.
TEST(Dissector, ReadsACaptureOfTheOlderLinkType) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    Scratch scratch;
    const std::string pcap = scratch.file("old.pcap");
    std::vector<uint8_t> file;
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(0xA1B2C3D4);
    file.insert(file.end(), {2, 0, 4, 0});
    le32(0);
    le32(0);
    le32(65535);
    le32(kLinkTypeUser0);
    auto packet = [&](uint32_t us, uint8_t pseudo, std::vector<uint8_t> bytes) {
        le32(1'700'000'000);
        le32(us);
        le32(static_cast<uint32_t>(bytes.size() + 1));
        le32(static_cast<uint32_t>(bytes.size() + 1));
        file.push_back(pseudo);
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    packet(1000, 0, {0x61, 0x0C, 0x01, 0x6E});
    packet(3000, kCaptureFromDevice | kCapturePaired, {0x74, 0x04, 0x02, 0x01, 0x00, 0x00, 0x7B});
    std::ofstream(pcap, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const auto rows =
        tsharkFields(scratch, pcap,
                     {"deckhand9pin.command", "deckhand9pin.reply_kind", "deckhand9pin.timecode",
                      "deckhand9pin.reply_to", "deckhand9pin.reply_after_us"});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][0], "Current Time Sense (LTC)");
    EXPECT_EQ(rows[1][1], "LTC Time Data");
    EXPECT_EQ(rows[1][2], "00:00:01:02");
    EXPECT_EQ(rows[1][3], "1");
    EXPECT_EQ(rows[1][4], "2000");
}

} // namespace
} // namespace deckhand

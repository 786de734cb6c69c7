// SPDX-License-Identifier: MIT
// The doctor's reading of replies, its figures and the findings' words.
#include "app/line_doctor.h"
#include "app/line_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deckhand {
namespace {

using ByteVector = std::vector<uint8_t>;

Reply whole(size_t count) {
    Reply reply;
    reply.outcome = ReplyOutcome::Complete;
    reply.count = static_cast<int32_t>(count);
    reply.expected = reply.count;
    return reply;
}

TEST(LineDoctorReading, EachReplyIsReadAsWhatItIs) {
    const ByteVector deviceType = {0x00, 0x11, 0x11};
    const ByteVector status = {0x61, 0x20, 0x09, 0x8A};
    struct Row {
        const char* why;
        ByteVector sent;
        ByteVector got;
        ReplyOutcome outcome;
        Heard::Kind kind;
    };
    const Row rows[] = {
        {"nothing", deviceType, {}, ReplyOutcome::Silent, Heard::Kind::Silent},
        {"our own bytes", deviceType, deviceType, ReplyOutcome::Complete, Heard::Kind::Echo},
        {"a status sense instead of a reply",
         deviceType,
         {0x61, 0x20, 0x05, 0x86},
         ReplyOutcome::Complete,
         Heard::Kind::Command},
        {"a time sense",
         status,
         {0x61, 0x0C, 0x01, 0x6E},
         ReplyOutcome::Complete,
         Heard::Kind::Command},
        {"a device type",
         deviceType,
         {0x12, 0x11, 0x20, 0x01, 0x44},
         ReplyOutcome::Complete,
         Heard::Kind::DeviceType},
        {"a NAK", deviceType, {0x11, 0x12, 0x01, 0x24}, ReplyOutcome::Complete, Heard::Kind::Nak},
        {"a bad checksum",
         deviceType,
         {0x12, 0x11, 0x20, 0x01, 0xBB},
         ReplyOutcome::Complete,
         Heard::Kind::BadChecksum},
        {"an ack to a device type",
         deviceType,
         {0x10, 0x01, 0x11},
         ReplyOutcome::Complete,
         Heard::Kind::Unexpected},
        {"a short reply", deviceType, {0x12, 0x11}, ReplyOutcome::Short, Heard::Kind::Short},
        {"garble that sums to a command is still garble if it echoes nothing",
         deviceType,
         {0x18, 0x60, 0x60},
         ReplyOutcome::Complete,
         Heard::Kind::BadChecksum},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Reply reply = whole(row.got.size());
        reply.outcome = row.outcome;
        const Heard heard = hear(row.sent, row.got, reply, 1234);
        EXPECT_EQ(heard.kind, row.kind);
        EXPECT_EQ(heard.bytes, row.got);
        EXPECT_EQ(heard.roundTripUs, 1234u);
    }
    const ByteVector statusReply = {0x79, 0x20, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xBA};
    const Heard local = hear(status, statusReply, whole(statusReply.size()), 0);
    ASSERT_EQ(local.kind, Heard::Kind::Status);
    EXPECT_EQ(local.status0, 0x01);
    ASSERT_TRUE(findings::local(local).has_value());
    EXPECT_NE(findings::local(local)->action.find("REMOTE"), std::string::npos);
}

TEST(LineDoctorFigures, MedianAndNinetyFifthPercentileByNearestRank) {
    std::vector<uint64_t> trips;
    for (uint64_t i = 1; i <= 20; ++i)
        trips.push_back(i * 1000); // 1..20 ms, given out of order below
    std::swap(trips[0], trips[19]);
    const RoundTrips figures = roundTrips(trips, 2);
    EXPECT_EQ(figures.count, 20);
    EXPECT_EQ(figures.failed, 2);
    EXPECT_EQ(figures.medianUs, 10'500u);
    EXPECT_EQ(figures.p95Us, 19'000u); // rank 19 of 20
    EXPECT_EQ(figures.worstUs, 20'000u);
    EXPECT_EQ(roundTrips({}, 3).count, 0);
    EXPECT_EQ(roundTrips({7}, 0).p95Us, 7u);
}

TEST(LineDoctorFigures, OtherSettingsAreFourteenWithoutTheProtocolsOwn) {
    const std::vector<LineSetting>& settings = otherSettings();
    EXPECT_EQ(settings.size(), 14u);
    for (const LineSetting& setting : settings)
        EXPECT_FALSE(setting.baud == 38400 && setting.parity == LineParity::Odd);
    EXPECT_EQ(settingWords({19200, LineParity::None}), "19200 baud, no parity");
    struct termios base {};
    const struct termios even = withSetting(base, {57600, LineParity::Even});
    EXPECT_EQ(cfgetospeed(&even), B57600);
    EXPECT_EQ(even.c_cflag & (PARENB | PARODD | CSIZE), static_cast<tcflag_t>(PARENB | CS8));
}

TEST(LineDoctorFindings, LateRepliesNameWhereTheTimeGoes) {
    RoundTrips late;
    late.count = 32;
    late.medianUs = 2000;
    late.p95Us = 14000;
    late.worstUs = 15000;
    struct Row {
        PortKind port;
        std::optional<int> timer;
        const char* cause;
    };
    for (const Row& row :
         {Row{PortKind::Device, 16, "latency timer holds received bytes for up to 16 ms"},
          Row{PortKind::Device, 1, "the deck itself is slow"},
          Row{PortKind::Device, std::nullopt, "the deck itself is slow"},
          Row{PortKind::Rfc2217, std::nullopt, "the serial server holds bytes"},
          Row{PortKind::Tcp, std::nullopt, "the serial server holds bytes"}}) {
        const std::vector<Finding> found = findings::timing(late, row.port, row.timer);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].kind, FindingKind::Late);
        EXPECT_NE(found[0].cause.find(row.cause), std::string::npos) << found[0].cause;
        EXPECT_NE(found[0].evidence.find("95th percentile 14.00 ms"), std::string::npos);
        EXPECT_EQ(found[1].kind, FindingKind::Timing);
    }
    RoundTrips prompt = late;
    prompt.p95Us = 8999;
    const std::vector<Finding> fine = findings::timing(prompt, PortKind::Device, 16);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].severity, Severity::Note);
}

TEST(LineDoctorFindings, AfterTheOtherSettingsEachOutcomeHasItsWords) {
    const Heard nothing;
    Heard garbled;
    garbled.kind = Heard::Kind::BadChecksum;
    garbled.bytes = {0x18, 0x60, 0x60};
    Heard clean;
    clean.kind = Heard::Kind::DeviceType;
    clean.bytes = {0x12, 0x11, 0x20, 0x01, 0x44};
    clean.model = "BVW-40";
    const std::vector<findings::SettingTry> answered = {{{9600, LineParity::None}, nothing},
                                                        {{19200, LineParity::Even}, clean}};
    std::vector<Finding> out = findings::afterSettings({garbled}, answered, PortKind::Device, "");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cause, "The device answers at 19200 baud, even parity: set it to 38400 8O1.");
    EXPECT_NE(out[0].evidence.find("18 60 60"), std::string::npos) << out[0].evidence;

    out = findings::afterSettings({garbled}, {{{9600, LineParity::None}, garbled}},
                                  PortKind::Device, "");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FindingKind::Garbled);

    out = findings::afterSettings({nothing, nothing}, {}, PortKind::Tcp, "");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, FindingKind::NothingBack);
    EXPECT_NE(out[0].evidence.find("the server's and were not tried"), std::string::npos);

    out = findings::afterSettings({nothing}, {}, PortKind::Rfc2217,
                                  "127.0.0.1:4000 refused even parity");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, FindingKind::Refused);
    EXPECT_NE(out[0].evidence.find("refused even parity"), std::string::npos);
}

TEST(LineDoctorFindings, TheExitCodeFollowsTheWorstFinding) {
    DoctorResult result;
    EXPECT_EQ(result.exitCode(), 0);
    result.findings.push_back({Severity::Warning, FindingKind::NotRestored, "", "", ""});
    EXPECT_EQ(result.exitCode(), 0);
    result.findings.push_back({Severity::Fault, FindingKind::Local, "", "", ""});
    EXPECT_EQ(result.exitCode(), 1);
    result.unusable = true;
    EXPECT_EQ(result.exitCode(), 2);
    EXPECT_EQ(findingText({Severity::Fault, FindingKind::Local, "Cause.", "bytes", "Do it."}),
              "fault: Cause.\n  evidence: bytes\n  what to do: Do it.\n");
}

TEST(LineDoctorListen, TheTallySaysWhatTheLineCarries) {
    const auto event = [](MonitorEvent::Kind kind, Sender sender, ByteVector bytes,
                          uint32_t flags = 0) {
        MonitorEvent e;
        e.kind = kind;
        HeardMessage message;
        message.sender = sender;
        message.bytes = std::move(bytes);
        message.flags = flags;
        if (kind == MonitorEvent::Kind::Reply) e.reply = message;
        if (kind == MonitorEvent::Kind::Command) e.command = message;
        if (kind == MonitorEvent::Kind::Stray) e.bytes = message.bytes;
        return e;
    };
    const MonitorEvent command =
        event(MonitorEvent::Kind::Command, Sender::Controller, {0x61, 0x20, 0x05, 0x86});
    const MonitorEvent reply = event(MonitorEvent::Kind::Reply, Sender::Device, {0x10, 0x01, 0x11});
    const MonitorEvent bad = event(MonitorEvent::Kind::Reply, Sender::Device,
                                   {0x12, 0x11, 0x20, 0x01, 0xBB}, kFlagBadChecksum);
    MonitorEvent exchange;
    exchange.kind = MonitorEvent::Kind::Exchange;
    exchange.command = command.command;
    exchange.reply = reply.reply;
    struct Row {
        const char* why;
        std::vector<MonitorEvent> events;
        FindingKind kind;
    };
    const Row rows[] = {
        {"nothing", {}, FindingKind::HeardNothing},
        {"commands", {command, command}, FindingKind::HeardController},
        {"replies", {reply}, FindingKind::HeardDevice},
        {"exchanges", {exchange, exchange}, FindingKind::HeardBoth},
        {"mostly bad", {bad, bad, reply}, FindingKind::HeardGarbage},
        {"one bad among many is still the device",
         {bad, reply, reply, reply, reply, reply},
         FindingKind::HeardDevice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ListenTally tally;
        for (const MonitorEvent& e : row.events)
            tallyEvent(tally, e);
        EXPECT_EQ(findings::listened(tally, 2.0, {"/dev/ttyUSB0"}).kind, row.kind);
    }
}

} // namespace
} // namespace deckhand

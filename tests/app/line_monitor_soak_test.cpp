// SPDX-License-Identifier: MIT
// An hour of a watched line on a virtual clock, with damage sprinkled at
// random from a seed: no latency is ever negative, no reply is paired with
// a command it does not answer, and every exchange the damage left whole is
// paired with the latency it was written with.
#include "app/line_monitor.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;

ByteVector sealed(ByteVector bytes) {
    uint8_t sum = 0;
    for (const uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(sum);
    return bytes;
}

struct Kind {
    ByteVector command;
    ByteVector reply;
};

const std::vector<Kind> kKinds = {
    {{0x20, 0x00, 0x20}, {0x10, 0x01, 0x11}},
    {{0x20, 0x01, 0x21}, {0x10, 0x01, 0x11}},
    {{0x00, 0x11, 0x11}, sealed({0x12, 0x11, 0x20, 0x20})},
    {{0x61, 0x0C, 0x01, 0x6E}, sealed({0x74, 0x04, 0x02, 0x01, 0x00, 0x10})},
    {sealed({0x61, 0x20, 0x09}),
     sealed({0x79, 0x20, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00})},
    {{0x60, 0x2E, 0x8E}, sealed({0x71, 0x2E, 0x40})},
    {{0x20, 0x7F, 0x9F}, {0x11, 0x12, 0x01, 0x24}}, // a command no table knows
};
constexpr size_t kUnknownKind = 6;

enum Damage {
    kNone,
    kNoiseBeforeOnController, // 15 ms before the command
    kNoiseBeforeOnDevice,
    kNoiseTouchingCommand, // a byte straight before the command
    kNoiseTouchingReply,
    kCommandCut,   // its first bytes, then nothing: the deck waits
    kReplyCut,     // its first bytes, then silence
    kReplyCorrupt, // a data byte changed: the checksum fails
    kReplyDropped,
    kLoneReply, // a reply 15 ms before the command, asked for by nothing
    kControllerNak,
    kDamages
};

// One step's bytes as the tap ports bring them: a byte a read, 300 us apart.
struct Line {
    bool merged;
    LineMonitor& monitor;
    void bytes(bool fromDevice, const ByteVector& data, uint64_t atUs) const {
        const TapSide side =
            merged ? TapSide::Merged : (fromDevice ? TapSide::Device : TapSide::Controller);
        for (size_t i = 0; i < data.size(); ++i)
            monitor.feed(side, ByteVector{data[i]}, atUs + 300 * i);
    }
};

struct Soak {
    uint64_t steps = 0, whole = 0, paired = 0, exchanges = 0, negative = 0, mismatched = 0,
             lost = 0, damagedMispaired = 0;
};

Soak runSoak(bool merged, uint32_t seed) {
    std::mt19937 random(seed);
    // What was written: a step's command's last byte stamp, its kind, its
    // reply's first byte stamp (0 when it sent none whole) and whether the
    // damage left both whole.
    struct Written {
        size_t kind;
        uint64_t replyFirstUs;
        bool whole;
    };
    std::map<uint64_t, Written> written;
    Soak soak;
    std::map<uint64_t, bool> seen; // command stamp: paired
    LineMonitor::Options options;
    options.merged = merged;
    options.parmrk = false; // the bytes as the wire carries them
    LineMonitor monitor(options, [&](const MonitorEvent& e) {
        if (e.kind != MonitorEvent::Kind::Exchange) return;
        ++soak.exchanges;
        if (e.latencyUs < 0 || e.latencyLastUs < 0) ++soak.negative;
        const auto step = written.find(e.command.lastUs);
        if (step == written.end()) return; // a cut command, or noise that looked like one
        const Written& w = step->second;
        // A reply from another step, or a reply to a command that had none.
        if (!w.whole) {
            // A damaged command paired with a reply not its own: one more
            // damaged message lost (the reply's own command is then counted
            // lost below if it was whole).
            if (w.replyFirstUs != e.reply.firstUs) ++soak.damagedMispaired;
            return;
        }
        if (w.replyFirstUs != e.reply.firstUs) {
            ++soak.mismatched;
            return;
        }
        seen[step->first] = true;
        if (e.latencyUs != static_cast<int64_t>(w.replyFirstUs - step->first)) ++soak.mismatched;
        if (e.command.bytes != kKinds[w.kind].command || e.reply.bytes != kKinds[w.kind].reply)
            ++soak.mismatched;
    });
    const Line line{merged, monitor};
    std::uniform_int_distribution<size_t> kindOf(0, kKinds.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> damageOf(1, kDamages - 1);
    std::uniform_int_distribution<int> byteOf(0, 255);
    std::uniform_int_distribution<uint64_t> latencyOf(300, 8'000);
    constexpr uint64_t kStepUs = 40'000;
    constexpr uint64_t kHourUs = 3'600'000'000ULL;
    for (uint64_t at = 50'000; at < kHourUs; at += kStepUs) {
        ++soak.steps;
        const size_t kind = kindOf(random);
        const Kind& k = kKinds[kind];
        const int damage = percent(random) < 5 ? damageOf(random) : kNone;
        const auto noise = static_cast<uint8_t>(byteOf(random));
        ByteVector command = k.command;
        ByteVector reply = k.reply;
        bool sendReply = true;
        switch (damage) {
        case kNoiseBeforeOnController: line.bytes(false, {noise}, at - 15'000); break;
        case kNoiseBeforeOnDevice: line.bytes(true, {noise}, at - 15'000); break;
        case kNoiseTouchingCommand: line.bytes(false, {noise}, at - 300); break;
        case kCommandCut:
            command.resize(1 + static_cast<size_t>(byteOf(random)) % (command.size() - 1));
            sendReply = false;
            break;
        case kReplyCut:
            reply.resize(1 + static_cast<size_t>(byteOf(random)) % (reply.size() - 1));
            break;
        case kReplyCorrupt:
            reply[1 + static_cast<size_t>(byteOf(random)) % (reply.size() - 2)] ^= 0x04;
            break;
        case kReplyDropped: sendReply = false; break;
        case kLoneReply: line.bytes(true, {0x10, 0x01, 0x11}, at - 15'000); break;
        case kControllerNak: line.bytes(false, {0x11, 0x12, 0x01, 0x24}, at - 15'000); break;
        default: break;
        }
        const uint64_t commandLastUs = at + 300 * (command.size() - 1);
        const uint64_t replyFirstUs = commandLastUs + latencyOf(random);
        // Noise straight before a command no table knows may be taken with
        // it (a known message's first bytes and a message of no table); any
        // other noise, lone reply or stray NAK leaves the exchange whole.
        const bool touching = damage == kNoiseTouchingCommand || damage == kNoiseTouchingReply;
        const bool whole = damage == kNone || damage == kNoiseBeforeOnController ||
                           damage == kNoiseBeforeOnDevice || damage == kLoneReply ||
                           damage == kControllerNak || (touching && kind != kUnknownKind);
        written[commandLastUs] = Written{kind, sendReply ? replyFirstUs : 0, whole};
        if (whole) ++soak.whole;
        line.bytes(false, command, at);
        if (sendReply) {
            if (damage == kNoiseTouchingReply) line.bytes(true, {noise}, replyFirstUs - 300);
            line.bytes(true, reply, replyFirstUs);
        }
        monitor.tick(at + kStepUs - 1'000);
    }
    monitor.finish(kHourUs + 1'000'000);
    for (const auto& [stamp, w] : written)
        if (w.whole && !seen.count(stamp)) ++soak.lost;
    soak.paired = seen.size();
    return soak;
}

class MonitorSoak : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {};

TEST_P(MonitorSoak, AnHourOfDamagedTrafficNeverGoesBackwards) {
    const auto [merged, seed] = GetParam();
    const Soak soak = runSoak(merged, seed);
    EXPECT_EQ(soak.steps, 3'600'000'000ULL / 40'000 - 1);
    EXPECT_GT(soak.steps - soak.whole, soak.steps / 50) << "damage was sprinkled";
    EXPECT_EQ(soak.negative, 0U);
    EXPECT_EQ(soak.mismatched, 0U);
    // Only the damaged messages are lost: every whole exchange is paired.
    EXPECT_EQ(soak.lost, 0U) << soak.paired << " of " << soak.whole << " whole exchanges paired";
    std::cout << "[ soak ] " << soak.steps << " steps, " << soak.whole << " whole, " << soak.paired
              << " of them paired, " << soak.exchanges << " exchanges reported, "
              << soak.damagedMispaired << " damaged commands paired with a reply not theirs\n";
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonitorSoak,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1U, 35U)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, uint32_t>>& info) {
                             return std::string(std::get<0>(info.param) ? "Merged" : "TwoPorts") +
                                    "Seed" + std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace deckhand::test

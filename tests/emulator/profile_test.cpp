// SPDX-License-Identifier: MIT
// Device profiles: each shipped profile's promise seen on the wire of a real
// pseudo-terminal, and the reference profile being the deck without one.
#include "emulator/deck.h"
#include "emulator/profile.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::emulator::applyProfileFile;
using deckhand::emulator::applyProfileText;
using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::findProfile;
using deckhand::emulator::listProfiles;
using deckhand::test::DeckOnPty;
using deckhand::test::openRawLine;
using deckhand::test::readBytes;
using deckhand::test::writeBytes;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kShipped[] = {"reference", "slow-server", "short-status", "subset-recorder",
                                "late",      "drop-frame",  "local"};

uint8_t sum(const Bytes& bytes) {
    unsigned total = 0;
    for (uint8_t b : bytes)
        total += b;
    return static_cast<uint8_t>(total);
}

Bytes sealed(Bytes bytes) {
    bytes.push_back(sum(bytes));
    return bytes;
}

DeckOptions profile(const std::string& name, const std::string& more = "") {
    DeckOptions deck;
    std::string error;
    const auto path = findProfile(name);
    EXPECT_TRUE(path.has_value()) << name;
    EXPECT_TRUE(applyProfileFile(path.value_or(""), deck, error)) << error;
    if (!more.empty()) {
        EXPECT_TRUE(applyProfileText(more, "extra", deck, error)) << error;
    }
    return deck;
}

// A controller's end of the deck's line: one exchange at a time.
class Line {
public:
    explicit Line(const DeckOptions& options) : m_deck(options), m_fd(openRawLine(m_deck.path())) {}
    ~Line() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    bool ok() const { return m_fd >= 0; }

    // Sends the command (its checksum added) and reads a reply framed by its
    // first byte.
    Bytes exchange(const Bytes& command) {
        if (!writeBytes(m_fd, sealed(command))) return {};
        Bytes reply = readBytes(m_fd, 1, milliseconds(2000));
        if (reply.empty()) return reply;
        const Bytes rest = readBytes(m_fd, static_cast<size_t>(reply[0] & 0x0F) + 2);
        reply.insert(reply.end(), rest.begin(), rest.end());
        return reply;
    }
    // The time from the write to the reply's last byte.
    milliseconds::rep timedUs(const Bytes& command, Bytes* reply = nullptr) {
        const auto start = Clock::now();
        const Bytes got = exchange(command);
        const auto took = Clock::now() - start;
        if (reply) *reply = got;
        return std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    }
    uint8_t status(int index) {
        const Bytes reply = exchange({0x61, 0x20, static_cast<uint8_t>((index << 4) | 1)});
        return reply.size() == 4 ? reply[2] : 0xFF;
    }

private:
    DeckOnPty m_deck;
    int m_fd;
};

const Bytes kAck = {0x10, 0x01, 0x11};
const Bytes kNakUndefined = {0x11, 0x12, 0x01, 0x24};
const Bytes kDeviceType = {0x00, 0x11};
const Bytes kPlay = {0x20, 0x01};
const Bytes kStop = {0x20, 0x00};
const Bytes kLtc = {0x61, 0x0C, 0x01};

TEST(Profiles, EveryShippedProfileIsFoundAndReads) {
    std::vector<std::string> names;
    for (const auto& entry : listProfiles()) {
        names.push_back(entry.name);
        EXPECT_FALSE(entry.description.empty()) << entry.name;
    }
    for (const char* name : kShipped) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        profile(name);
    }
}

// The reference profile sets every key to what the deck does without one.
TEST(Profiles, ReferenceIsTheDeckWithoutAProfile) {
    const DeckOptions plain;
    const DeckOptions reference = profile("reference");
    EXPECT_EQ(reference.deviceType, plain.deviceType);
    EXPECT_EQ(reference.fps, plain.fps);
    EXPECT_EQ(reference.dropFrame, plain.dropFrame);
    EXPECT_EQ(reference.timePerField, plain.timePerField);
    EXPECT_EQ(reference.interByteTimeoutUs, plain.interByteTimeoutUs);
    EXPECT_EQ(reference.allCommands, plain.allCommands);
    EXPECT_EQ(reference.supported, plain.supported);
    EXPECT_EQ(reference.ignored, plain.ignored);
    EXPECT_EQ(reference.statusMaxBytes, plain.statusMaxBytes);
    EXPECT_EQ(reference.cueUpAlways, plain.cueUpAlways);
    EXPECT_EQ(reference.cueSpeed, plain.cueSpeed);
    EXPECT_EQ(reference.local || reference.localNak || reference.tapeOut || reference.recordInhibit,
              false);
    EXPECT_EQ(reference.silent || reference.badChecksum || reference.garbage || reference.nakAll,
              false);
    EXPECT_EQ(reference.latencyUs + reference.slowBytesUs, 0u);
    EXPECT_FALSE(reference.truncate || reference.lateReplyUs);
    EXPECT_EQ(reference.stopToPlayUs + reference.playToStopUs + reference.shuttleToStillUs, 0u);
    EXPECT_EQ(reference.lateShare, 0.0);
    EXPECT_EQ(reference.startFrame, plain.startFrame);
    EXPECT_EQ(reference.userBits, plain.userBits);
    Deck deck(reference);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(deck.replyDelayUs(static_cast<uint8_t>(i % 8)), 0u);
}

struct WireCase {
    const char* name;
    const char* profile;
    std::function<void(Line&)> check;
};

// Polls status byte 1 until it reads `want`; the time from `from`.
milliseconds::rep untilStatus(Line& line, uint8_t want, Clock::time_point from) {
    while (Clock::now() - from < milliseconds(5000)) {
        if (line.status(1) == want)
            return std::chrono::duration_cast<milliseconds>(Clock::now() - from).count();
        std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
}

// hh:mm:ss:ff from a 74 04 reply, flags masked off.
int label(const Bytes& reply) {
    const auto digits = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return ((digits(reply[5] & 0x3F) * 60 + digits(reply[4] & 0x7F)) * 60 +
            digits(reply[3] & 0x7F)) *
               100 +
           digits(reply[2] & 0x3F);
}

// Plays from just before a minute boundary and reads LTC as it passes.
std::vector<Bytes> timesAcross(Line& line, milliseconds span) {
    std::vector<Bytes> seen;
    EXPECT_EQ(line.exchange(kPlay), kAck);
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const Bytes reply = line.exchange(kLtc);
        if (reply.size() == 7) seen.push_back(reply);
        std::this_thread::sleep_for(milliseconds(3));
    }
    return seen;
}

const WireCase kWireCases[] = {
    {"reference answers at once with the whole status", "reference",
     [](Line& line) {
         EXPECT_EQ(line.exchange(kDeviceType), sealed({0x12, 0x11, 0x20, 0x01}));
         EXPECT_EQ(line.exchange({0x61, 0x20, 0x0A}).size(), 13u); // 7A 20 + 10 + CS
         EXPECT_EQ(line.exchange({0x20, 0x05}), kAck);             // standby on
         EXPECT_EQ(line.status(2) & 0x01, 0);                      // no cue up complete
         EXPECT_EQ(line.exchange(kPlay), kAck);
         EXPECT_EQ(line.status(1), 0x01); // playing at once
     }},
    {"short-status answers 9 bytes to a 10-byte request", "short-status",
     [](Line& line) {
         const Bytes reply = line.exchange({0x61, 0x20, 0x0A});
         ASSERT_EQ(reply.size(), 12u);
         EXPECT_EQ(reply[0], 0x79);
         EXPECT_EQ(reply[1], 0x20);
         EXPECT_EQ(reply.back(), sum(Bytes(reply.begin(), reply.end() - 1)));
         EXPECT_EQ(line.exchange({0x61, 0x20, 0x04}).size(), 7u); // fewer: as asked
     }},
    {"short-status reports cue up complete always", "short-status",
     [](Line& line) {
         EXPECT_EQ(line.status(2) & 0x01, 0x01);
         EXPECT_EQ(line.exchange(kPlay), kAck);
         EXPECT_EQ(line.status(2) & 0x01, 0x01);
     }},
    {"slow-server goes from stop to play in 700 ms, ignoring a stop meanwhile", "slow-server",
     [](Line& line) {
         const auto sent = Clock::now();
         EXPECT_EQ(line.exchange(kPlay), kAck);
         EXPECT_EQ(line.status(1), 0x20);       // still stopped
         EXPECT_EQ(line.exchange(kStop), kAck); // busy: acknowledged, not obeyed
         const auto took = untilStatus(line, 0x01, sent);
         EXPECT_GE(took, 700);
         EXPECT_LT(took, 1500); // bounded only so a slow machine does not hang
         // Play to stop takes its 300 ms too, playing meanwhile.
         const auto stopped = Clock::now();
         EXPECT_EQ(line.exchange(kStop), kAck);
         EXPECT_EQ(line.status(1), 0x01);
         EXPECT_GE(untilStatus(line, 0x20, stopped), 300);
     }},
    {"subset-recorder NAKs the commands it lacks", "subset-recorder",
     [](Line& line) {
         EXPECT_EQ(line.exchange(kDeviceType), sealed({0x12, 0x11, 0x20, 0x01}));
         for (const Bytes& lacked :
              {Bytes{0x21, 0x11, 0x40}, Bytes{0x21, 0x13, 0x40}, Bytes{0x21, 0x12, 0x40},
               Bytes{0x20, 0x05}, Bytes{0x20, 0x30}, Bytes{0x40, 0x10}, Bytes{0x60, 0x2E}})
             EXPECT_EQ(line.exchange(lacked), kNakUndefined) << int{lacked[1]};
         EXPECT_EQ(line.exchange(kPlay), kAck);
         EXPECT_EQ(line.status(1), 0x01);
         EXPECT_EQ(line.exchange({0x24, 0x31, 0x00, 0x00, 0x01, 0x00}), kAck); // cue up
     }},
    {"local acknowledges transport commands and obeys none", "local",
     [](Line& line) {
         EXPECT_EQ(line.exchange(kPlay), kAck);
         EXPECT_EQ(line.status(0) & 0x01, 0x01);
         EXPECT_EQ(line.status(1), 0x20);
         EXPECT_EQ(line.exchange({0x20, 0x10}), kAck);
         EXPECT_EQ(line.status(1), 0x20);
     }},
};

class ProfileOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ProfileOnTheWire, KeepsItsPromise) {
    const WireCase& c = GetParam();
    Line line(profile(c.profile));
    ASSERT_TRUE(line.ok());
    c.check(line);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProfileOnTheWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Keys no shipped profile uses, each on the deck's own clock.
TEST(Profiles, KeysTheShippedProfilesLeaveAlone) {
    struct KeyCase {
        const char* name;
        const char* yaml;
        Bytes command;
        Bytes reply;     // the answer at 1 s
        int statusIndex; // then this status byte ...
        uint8_t status;  // ... reads this
    };
    const KeyCase cases[] = {
        {"record inhibit", "start:\n  record_inhibit: true\n", {0x20, 0x02}, kAck, 8, 0x01},
        {"record inhibit keeps the tape stopped",
         "start:\n  record_inhibit: true\n",
         {0x20, 0x02},
         kAck,
         1,
         0x20},
        {"tape out",
         "start:\n  tape_out: true\n",
         {0x61, 0x20, 0x01},
         sealed({0x71, 0x20, 0x20}),
         1,
         0x30},
        {"local NAKs", "start:\n  local: true\n  local_answer: nak\n", kPlay, kNakUndefined, 1,
         0x20},
        {"ignored command", "commands:\n  ignored: [play]\n", kPlay, kAck, 1, 0x20},
        {"ignored by bytes", "commands:\n  ignored: [\"20 01\"]\n", kPlay, kAck, 1, 0x20},
        {"status over the limit NAKed",
         "replies:\n  status_max_bytes: 4\n  status_over: nak\n",
         {0x61, 0x20, 0x05},
         kNakUndefined,
         1,
         0x20},
        {"24 fps", "replies:\n  timecode_rate: \"24\"\nstart:\n  timecode: \"00:00:00:23\"\n", kLtc,
         sealed({0x74, 0x04, 0x23, 0x00, 0x00, 0x00}), 1, 0x20},
        {"busy NAKs", "timing:\n  transitions:\n    stop_to_play_ms: 5000\n    busy: nak\n", kStop,
         kNakUndefined, 1, 0x20},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeckOptions options;
        std::string error;
        ASSERT_TRUE(applyProfileText(c.yaml, "case", options, error)) << error;
        Deck deck(options);
        if (std::string(c.name) == "busy NAKs") {
            EXPECT_EQ(deck.respond(sealed(kPlay), 0), kAck); // starts a 5 s transition
        }
        EXPECT_EQ(deck.respond(sealed(c.command), 1'000'000), c.reply);
        EXPECT_EQ(deck.statusByte(c.statusIndex, 1'000'000), c.status);
    }
}

// Per-group and normal reply times are drawn inside their limits.
TEST(Profiles, ReplyTimesByGroupAndNormal) {
    DeckOptions options;
    std::string error;
    ASSERT_TRUE(applyProfileText("timing:\n  reply: {distribution: fixed, us: 500}\n"
                                 "  by_group:\n    sense:\n      distribution: normal\n"
                                 "      mean_us: 4000\n      sd_us: 1000\n      min_us: 3000\n"
                                 "      max_us: 5000\n",
                                 "case", options, error))
        << error;
    Deck deck(options);
    int belowMean = 0;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(deck.replyDelayUs(0x2), 500u);
        const uint64_t sense = deck.replyDelayUs(0x6);
        EXPECT_GE(sense, 3000u);
        EXPECT_LE(sense, 5000u);
        belowMean += sense < 4000 ? 1 : 0;
    }
    EXPECT_GT(belowMean, 50);
    EXPECT_LT(belowMean, 150);
}

// Drop-frame counting: past 00:00:59:29 comes 00:01:00:02; the tenth minute
// keeps its frames 00 and 01. Every time carries the drop-frame flag, and the
// field flag takes both values.
TEST(Profiles, DropFrameCountsAcrossAMinuteBoundary) {
    struct Boundary {
        const char* start;
        int last;  // the last label of the minute before
        int first; // the first label of the next
    };
    for (const Boundary& b :
         {Boundary{"00:00:59:26", 5929, 6002}, Boundary{"00:09:59:26", 59929, 60000}}) {
        SCOPED_TRACE(b.start);
        Line line(profile("drop-frame", std::string("start:\n  timecode: \"") + b.start + "\"\n"));
        ASSERT_TRUE(line.ok());
        const std::vector<Bytes> seen = timesAcross(line, milliseconds(400));
        ASSERT_GT(seen.size(), 10u);
        bool fieldOne = false;
        bool fieldTwo = false;
        std::vector<int> labels;
        for (const Bytes& reply : seen) {
            EXPECT_EQ(reply[2] & 0x40, 0x40); // drop-frame flag
            (reply[3] & 0x80 ? fieldTwo : fieldOne) = true;
            if (labels.empty() || labels.back() != label(reply)) labels.push_back(label(reply));
        }
        EXPECT_TRUE(fieldOne && fieldTwo);
        EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
        // Read every few ms (a frame lasts 33), though a busy machine may
        // miss one: both sides of the boundary are seen, and no label in
        // between, so the dropped ones never appear.
        EXPECT_LE(labels.front(), b.last);
        EXPECT_GE(labels.back(), b.first);
        for (int l : labels)
            EXPECT_TRUE(l <= b.last || l >= b.first) << l;
    }
}

// The same on the deck's own clock, frame by frame, with no line timing.
TEST(Profiles, DropFrameLabelsFrameByFrame) {
    Deck deck(profile("drop-frame", "start:\n  timecode: \"00:00:59:28\"\n"));
    deck.respond(sealed(kPlay), 0);
    std::vector<deckhand::emulator::Timecode> seen;
    seen.reserve(5);
    for (int frame = 0; frame < 5; ++frame)
        seen.push_back(deck.timecode(static_cast<uint64_t>(frame) * 1'001'000 / 30 + 16'000));
    const std::vector<deckhand::emulator::Timecode> want = {
        {0, 0, 59, 28}, {0, 0, 59, 29}, {0, 1, 0, 2}, {0, 1, 0, 3}, {0, 1, 0, 4}};
    EXPECT_EQ(seen, want);

    Deck tenth(profile("drop-frame", "start:\n  timecode: \"00:09:59:28\"\n"));
    tenth.respond(sealed(kPlay), 0);
    seen.clear();
    for (int frame = 0; frame < 5; ++frame)
        seen.push_back(tenth.timecode(static_cast<uint64_t>(frame) * 1'001'000 / 30 + 16'000));
    const std::vector<deckhand::emulator::Timecode> tenthWant = {
        {0, 9, 59, 28}, {0, 9, 59, 29}, {0, 10, 0, 0}, {0, 10, 0, 1}, {0, 10, 0, 2}};
    EXPECT_EQ(seen, tenthWant);
}

// Over 200 exchanges with a fixed seed, the deck draws each reply's time
// inside the configured distribution (a deck made with the same seed replays
// the draws), and no reply comes before its drawn time, so every reply drawn
// late is late on the line. How much later than drawn a reply comes is the
// machine's scheduling, not the deck's: the bench prints it.
TEST(Profiles, ReplyTimesFollowTheConfiguredDistribution) {
    struct Spread {
        const char* profile;
        uint64_t minUs;
        uint64_t maxUs;
        bool lateOnes;
    };
    for (const Spread& s :
         {Spread{"slow-server", 6000, 8000, false}, Spread{"late", 1000, 14000, true}}) {
        SCOPED_TRACE(s.profile);
        DeckOptions options = profile(s.profile);
        options.seed = 24;
        Deck replay(options);
        Line line(options);
        ASSERT_TRUE(line.ok());
        int drawnLate = 0;
        int measuredLate = 0;
        int between = 0; // drawn between the usual and the late range
        for (int i = 0; i < 200; ++i) {
            const uint64_t drawn = replay.replyDelayUs(0x0);
            EXPECT_GE(drawn, s.minUs);
            EXPECT_LE(drawn, s.maxUs);
            between += drawn > 3000 && drawn < 10000 && s.lateOnes ? 1 : 0;
            Bytes reply;
            const auto took = line.timedUs(kDeviceType, &reply);
            ASSERT_EQ(reply.size(), 5u);
            EXPECT_GE(static_cast<uint64_t>(took), drawn);
            drawnLate += drawn > 9000 ? 1 : 0;
            measuredLate += took > 9000 ? 1 : 0;
        }
        EXPECT_EQ(between, 0);
        EXPECT_GE(measuredLate, drawnLate);
        if (s.lateOnes) {
            EXPECT_GT(drawnLate, 5); // a share of 0.1 of 200
            EXPECT_LT(drawnLate, 40);
        } else {
            EXPECT_EQ(drawnLate, 0);
        }
    }
}

} // namespace

// What yaml-cpp would let through is refused with its line and key, fast and
// without expanding anything; the deck is left as it was.
TEST(Profiles, RefusesWhatTheParserLetsThrough) {
    // Nine levels of ten aliases each: 10^9 commands if expanded.
    std::string bomb = "commands:\n  supported: &a0 [play, stop]\n";
    for (int i = 1; i <= 9; ++i) {
        bomb += "  ignored" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j)
            bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
        bomb += "]\n";
    }
    struct Case {
        const char* name;
        std::string yaml;
        std::string says; // the whole message after "case:"
    };
    const Case cases[] = {
        {"alias bomb", bomb,
         "3: commands.ignored1: an alias (*name) is not read in a profile; write the value out"},
        {"duplicate at the top", "name: a\ndescription: b\nname: c\n",
         "3: name: given twice in one map (first on line 1)"},
        {"duplicate in a flow map", "timing:\n  reply: {distribution: fixed, us: 1, us: 2}\n",
         "2: timing.reply.us: given twice in one map (first on line 2)"},
        {"duplicate section",
         "faults:\n  silent: true\nstart:\n  local: true\nfaults:\n  garbage: true\n",
         "5: faults: given twice in one map (first on line 1)"},
        {"second document", "name: a\n...\n---\nname: b\n",
         "3: (top): a second YAML document (after ---); a profile is one document"},
        {"deep inside a list", "commands:\n  supported: [[[[[[[[[[play]]]]]]]]]]\n",
         "2: commands.supported: nested more than 8 deep (a profile's keys go at most four deep)"},
        {"minus zero", "timing:\n  cue_speed: -0\n",
         "2: timing.cue_speed: -0 has a minus sign; write 0"},
        {"minus zero point zero", "faults:\n  latency_us: -0.0\n",
         "2: faults.latency_us: -0.0 has a minus sign; write 0"},
        {"empty command", "commands:\n  ignored: [play, \"\"]\n",
         "2: commands.ignored: an empty command name"},
        {"blank command", "commands:\n  supported:\n    - play\n    - \"  \"\n",
         "4: commands.supported: an empty command name"},
        {"a map for a command", "commands:\n  supported:\n    - {play: 1}\n",
         "3: commands.supported: each entry should be a command name, not a map"},
        {"a line end in a key", "replies:\n  \"col\\nour\": red\n",
         "2: replies.col\\x0aour: unknown key (known here: status_max_bytes, status_over, "
         "cue_up_always, time_per_field, timecode_rate, user_bits)"},
        {"nothing for a command", "commands:\n  supported: [play, ~]\n",
         "2: commands.supported: an empty command name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckOptions options;
        options.latencyUs = 77;
        std::string error;
        const auto started = Clock::now();
        EXPECT_FALSE(applyProfileText(c.yaml, "case", options, error));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)); // nothing was expanded
        EXPECT_EQ(error, "case:" + c.says);
        EXPECT_EQ(options.latencyUs, 77u);
        EXPECT_TRUE(options.supported.empty());
    }
}

// The checks leave what is sound alone: an anchor never aliased, a key in
// two different maps, a leading "---", and a file of exactly the size limit.
TEST(Profiles, SoundShapesStillRead) {
    const char* const sound[] = {
        "name: &n x\ncommands:\n  supported: &s [play, stop]\n",
        ("timing:\n  reply: {distribution: uniform, min_us: 1, max_us: 2}\n"
         "  late: {share: 0.5, min_us: 3, max_us: 4}\n"),
        "---\nname: x\n...\n",
        "timing:\n  by_group:\n    system: {distribution: fixed, us: 9}\n",
        "faults:\n  truncate: 0\n",
    };
    for (const char* yaml : sound) {
        SCOPED_TRACE(yaml);
        DeckOptions options;
        std::string error;
        EXPECT_TRUE(applyProfileText(yaml, "case", options, error)) << error;
    }

    char folder[] = "/tmp/deckhand-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/limit.yaml";
    std::string text = "faults:\n  latency_us: 12\n#";
    text += std::string(deckhand::emulator::kMaxProfileBytes - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), deckhand::emulator::kMaxProfileBytes);
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        std::fclose(file);
    }
    DeckOptions options;
    std::string error;
    EXPECT_TRUE(applyProfileFile(path, options, error)) << error;
    EXPECT_EQ(options.latencyUs, 12u);
    std::remove(path.c_str());
    ::rmdir(folder);
}

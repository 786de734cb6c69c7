// SPDX-License-Identifier: MIT
// Acceptance scripts: malformed ones, and steps run against the emulated deck.
#include "cli/script.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>
#include <sstream>

namespace deckhand::cli {
namespace {

std::string parseError(const std::string& text) {
    std::string error;
    EXPECT_FALSE(parseScript(text, "t.yaml", error).has_value()) << text;
    return error;
}

struct BadScript {
    const char* text;
    const char* error; // the start of the error
};

class MalformedScripts : public ::testing::TestWithParam<BadScript> {};

TEST_P(MalformedScripts, SayWhereAndWhatWasExpected) {
    const std::string error = parseError(GetParam().text);
    EXPECT_EQ(error.rfind(GetParam().error, 0), 0U) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedScripts,
    ::testing::Values(
        BadScript{"steps: [", "t.yaml:1:"},
        BadScript{"- send: play\n", "t.yaml:1:1: expected a map with 'steps'"},
        BadScript{"name: x\n", "t.yaml:1:1: expected 'steps'"},
        BadScript{"steps:\n  - send: warp\n", "t.yaml:2:11: unknown command 'warp'"},
        BadScript{"steps:\n  - send: 20 01 2f\n", "t.yaml:2:11: bad hex: the checksum byte 2f"},
        BadScript{"steps:\n  - wait: soon\n", "t.yaml:2:11: expected a wait in milliseconds"},
        BadScript{"steps:\n  - send: play\n    expect: maybe\n",
                  "t.yaml:3:13: expected an outcome"},
        BadScript{"steps:\n  - send: ltc\n    expect:\n      timecode: 25:00:00:00\n",
                  "t.yaml:4:17: expected a time code hh:mm:ss:ff"},
        BadScript{"steps:\n  - send: status\n    expect:\n      status: {bit: WARP}\n",
                  "t.yaml:4:21: expected a status bit name"},
        BadScript{"steps:\n  - send: play\n    expect:\n      nak: [warp drive]\n",
                  "t.yaml:4:13: expected a NAK bit name"},
        BadScript{"steps:\n  - send: play\n    wait: 10\n",
                  "t.yaml:2:5: expected exactly one of send, wait or repeat"},
        BadScript{"steps:\n  - sned: play\n", "t.yaml:2:5: unknown key 'sned'"},
        BadScript{"steps:\n  - repeat: {count: 2}\n",
                  "t.yaml:2:13: expected repeat to be a map with count and steps"}));

TEST(Scripts, AnUnreadableFileIsNamed) {
    std::string error;
    EXPECT_FALSE(loadScript("/nonexistent/script.yaml", error).has_value());
    EXPECT_EQ(error.rfind("/nonexistent/script.yaml: cannot read the script", 0), 0U) << error;
}

struct ScriptOnDeck : test::WithDeck, ::testing::Test {
    ScriptOutcome run(const std::string& text) {
        std::string error;
        const auto script = parseScript(text, "t.yaml", error);
        EXPECT_TRUE(script.has_value()) << error;
        if (!script) return {};
        LineSession line(deck.path());
        std::string reason;
        EXPECT_TRUE(line.open(reason)) << reason;
        StopSignals never; // not installed: never stops
        std::ostringstream out;
        ScriptOutcome outcome = runScript(*script, line, never, out);
        printed = out.str();
        return outcome;
    }
    std::string printed;
};

TEST_F(ScriptOnDeck, EveryKindOfExpectationPassesOnAHealthyDeck) {
    const ScriptOutcome outcome = run(R"(
name: all kinds
steps:
  - send: device-type
    expect: {kind: device type, model: bvw-40, round_trip_ms: {under: 100}}
  - send: play
    expect: ack
  - wait: 200
  - send: status
    expect: {status: [{bit: PLAY}, {byte: 1, bit: 5, set: false}]}
  - send: ltc
    expect: {timecode: {value: "00:00:00:05", tolerance: 5}}
  - send: 20 7f
    expect: {nak: undefined command, outcome: nak}
  - repeat:
      count: 2
      steps:
        - send: stop
          expect: ack
)");
    EXPECT_TRUE(outcome.passed()) << printed;
    EXPECT_EQ(outcome.results.size(), 8U);
    EXPECT_EQ(outcome.results.back().name, "step 7: repeat 2 #2 > step 1: send stop");
}

TEST_F(ScriptOnDeck, AFailedExpectationSaysWhatItSaw) {
    const ScriptOutcome outcome = run(R"(
steps:
  - name: wrong on purpose
    send: play
    expect: nak
  - send: status
    expect: {status: {bit: EJECT}}
  - send: ltc
    expect: {timecode: {value: "01:00:00:00", tolerance: 2}}
  - send: 20 7f
    expect: {nak: [checksum error]}
)");
    EXPECT_FALSE(outcome.passed());
    ASSERT_EQ(outcome.results.size(), 4U);
    EXPECT_EQ(outcome.results[0].name, "step 1: wrong on purpose");
    EXPECT_NE(outcome.results[0].message.find("expected nak, got ack"), std::string::npos);
    EXPECT_NE(outcome.results[1].message.find("expected EJECT set, it is clear"),
              std::string::npos);
    EXPECT_NE(outcome.results[2].message.find("frames off"), std::string::npos);
    EXPECT_NE(outcome.results[3].message.find("expected nak with checksum error, got nak with "
                                              "undefined command"),
              std::string::npos)
        << outcome.results[3].message;
    EXPECT_NE(printed.find("FAIL step 1: wrong on purpose"), std::string::npos);
}

TEST_F(ScriptOnDeck, ASilentDeckIsNoReply) {
    emulator::DeckOptions options;
    options.silent = true;
    deck.setOptions(options);
    const ScriptOutcome outcome = run("steps:\n  - send: play\n    expect: no reply\n");
    EXPECT_TRUE(outcome.passed()) << printed;
}

TEST(JUnit, NamesEachStepAndItsFailure) {
    Script script;
    script.name = "suite <1>";
    ScriptOutcome outcome;
    outcome.results.push_back({"step 1: send play", true, "ack", 0.001});
    outcome.results.push_back({"step 2: send \"x\"", false, "expected ack, got nak & more", 0.002});
    const std::string xml = junitXml(script, outcome);
    EXPECT_NE(xml.find("<testsuite name=\"suite &lt;1&gt;\" tests=\"2\" failures=\"1\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"suite &lt;1&gt;\" name=\"step 1: send play\""),
              std::string::npos);
    EXPECT_NE(xml.find("name=\"step 2: send &quot;x&quot;\""), std::string::npos);
    EXPECT_NE(xml.find("<failure message=\"expected ack, got nak &amp; more\">"),
              std::string::npos);
}

} // namespace
} // namespace deckhand::cli

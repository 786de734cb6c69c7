// SPDX-License-Identifier: MIT
// The command set in deckhand-cli: names with their parameters, the same in
// scripts' send steps, and what a bad parameter says.
#include "cli/lookup.h"
#include "cli/script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::cli {
namespace {

using ByteVector = std::vector<uint8_t>;

struct TypedCase {
    const char* text;
    int fps;
    ByteVector bytes;      // empty when refused
    const char* errorPart; // part of the error when refused
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.text;
}

class TypedCommands : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedCommands, GiveTheMessageOrSayWhy) {
    const TypedCase& c = GetParam();
    const Message message = resolveCommand(c.text, c.fps);
    if (c.bytes.empty()) {
        EXPECT_FALSE(message.ok());
        EXPECT_NE(message.error.find(c.errorPart), std::string::npos) << message.error;
    } else {
        EXPECT_TRUE(message.ok()) << message.error;
        EXPECT_EQ(message.bytes, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedCommands,
    ::testing::Values(
        TypedCase{"cue 01:00:00:00", 30, {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}, ""},
        TypedCase{
            "cue-up-with-data 00:00:10:24", 25, {0x24, 0x31, 0x24, 0x10, 0x00, 0x00, 0x89}, ""},
        TypedCase{"shuttle -32", 30, {0x21, 0x23, 0x20, 0x64}, ""},
        TypedCase{"shuttle 64", 30, {0x21, 0x13, 0x40, 0x74}, ""},
        TypedCase{"jog 1", 30, {0x21, 0x11, 0x01, 0x33}, ""},
        TypedCase{"standby-on", 30, {0x20, 0x05, 0x25}, ""},
        TypedCase{"timer-1-sense", 30, {0x61, 0x0C, 0x04, 0x71}, ""},
        TypedCase{"in-data-sense", 30, {0x60, 0x10, 0x70}, ""},
        // The aliases and catalogue names keep their rows.
        TypedCase{"ff", 30, {0x20, 0x10, 0x30}, ""},
        TypedCase{"status", 30, {0x61, 0x20, 0x09, 0x8A}, ""},
        TypedCase{"cue 00:00:00:25", 25, {}, "frames 25 out of range at 25 fps"},
        TypedCase{"cue 99:00:00:00", 30, {}, "bad time code '99:00:00:00'"},
        TypedCase{"cue", 30, {}, "takes a time code"},
        TypedCase{"shuttle fast", 30, {}, "bad speed 'fast'"},
        TypedCase{"jog 1000", 30, {}, "bad speed '1000'"},
        TypedCase{"warp 9", 30, {}, "unknown command 'warp 9'"},
        TypedCase{"20 01 22", 30, {}, "the checksum byte 22 is wrong; the right one is 21"},
        TypedCase{"2f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11",
                  30,
                  {},
                  "bad hex: too long"}));

struct ScriptStepCase {
    const char* text;
    ByteVector bytes;  // empty when the script is refused
    const char* error; // the start of the error when refused
};

void PrintTo(const ScriptStepCase& c, std::ostream* os) {
    *os << c.text;
}

class ScriptSendSteps : public ::testing::TestWithParam<ScriptStepCase> {};

TEST_P(ScriptSendSteps, TakeTheSameCommands) {
    std::string error;
    const auto script = parseScript(GetParam().text, "t.yaml", error);
    if (GetParam().bytes.empty()) {
        EXPECT_FALSE(script.has_value());
        EXPECT_EQ(error.rfind(GetParam().error, 0), 0U) << error;
        return;
    }
    ASSERT_TRUE(script.has_value()) << error;
    ASSERT_EQ(script->steps.size(), 1U);
    EXPECT_EQ(script->steps[0].message, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptSendSteps,
    ::testing::Values(
        ScriptStepCase{
            "steps:\n  - send: cue 01:00:00:00\n", {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}, ""},
        ScriptStepCase{"fps: 25\nsteps:\n  - send: cue 00:00:00:24\n",
                       {0x24, 0x31, 0x24, 0x00, 0x00, 0x00, 0x79},
                       ""},
        ScriptStepCase{"steps:\n  - send: shuttle -32\n", {0x21, 0x23, 0x20, 0x64}, ""},
        ScriptStepCase{"fps: 25\nsteps:\n  - send: cue 00:00:00:29\n",
                       {},
                       "t.yaml:3:11: bad time code '00:00:00:29': frames 29"},
        ScriptStepCase{"steps:\n  - send: shuttle 300\n", {}, "t.yaml:2:11: bad speed '300'"}));

} // namespace
} // namespace deckhand::cli

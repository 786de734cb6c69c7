// SPDX-License-Identifier: MIT
// deckhand-cli says why an open failed in the window's words: one classifier.
#include "app/line_state.h"
#include "cli/line_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace deckhand::cli {
namespace {

// Holds the command line's reason for a failed open against the full status text built from the
// same path, stage and errno. Each table row feeds one stage and errno to both functions, and a
// last test takes the reason from a real LineSession::open that fails.
struct FailureCase {
    const char* name;
    OpenStage stage;
    int error;
};

class OpenFailureWords : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureWords, AreTheWindowsAfterThePath) {
    const FailureCase& c = GetParam();
    OpenResult result;
    result.failedAt = c.stage;
    result.error = c.error;
    // Only the status text carries the path, so this prefix goes before the bare reason; the two
    // strings then have to match to the last character.
    const std::string head = "Cannot open /dev/ttyUSB0: ";
    EXPECT_EQ(head + openFailureText(result), openFailureStatus("/dev/ttyUSB0", c.stage, c.error));
}

INSTANTIATE_TEST_SUITE_P(Table, OpenFailureWords,
                         ::testing::Values(FailureCase{"NoEntry", OpenStage::Open, ENOENT},
                                           FailureCase{"Access", OpenStage::Open, EACCES},
                                           FailureCase{"Busy", OpenStage::Open, EBUSY},
                                           FailureCase{"Locked", OpenStage::Lock, EAGAIN},
                                           FailureCase{"NotATty", OpenStage::GetAttributes, ENOTTY},
                                           FailureCase{"SetAttributesIo", OpenStage::SetAttributes,
                                                       EIO}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the way from a real failing open to the text, which the table above skips by filling in
// OpenResult itself.
TEST(OpenFailure, OfAMissingDeviceSaysUnplugged) {
    LineSession line("/dev/deckhand-no-such-port");
    std::string reason;
    ASSERT_FALSE(line.open(reason));
    EXPECT_EQ(reason, "no such device (unplugged?)");
}

} // namespace
} // namespace deckhand::cli

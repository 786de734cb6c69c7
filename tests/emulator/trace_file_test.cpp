// SPDX-License-Identifier: MIT
// deckhand-emulator's --trace file: never written through a symbolic link,
// never waited on as a FIFO with no reader.
#include "emulator_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace deckhand::test {
namespace {

struct TraceCase {
    const char* name;
    bool fifo; // a FIFO with no reader; else a link to a decoy
    int error;
};

class TraceRefused : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceRefused, AtOnceWithTheReasonAndTheDecoyUntouched) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string decoy = dir + "/decoy";
    ASSERT_TRUE(writeFile(decoy, "keep\n"));
    const std::string trace = dir + "/trace";
    if (GetParam().fifo) {
        ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
    } else {
        ASSERT_EQ(::symlink(decoy.c_str(), trace.c_str()), 0);
    }
    Program program;
    ASSERT_TRUE(program.start({"--link", dir + "/vtr", "--trace", trace}));
    // A program held in open() would still be running after the wait's bound.
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.rest(true), "deckhand-emulator: cannot open trace file " + trace + ": " +
                                      std::strerror(GetParam().error) + "\n");
    EXPECT_EQ(contents(decoy), "keep\n");
    EXPECT_FALSE(exists(dir + "/vtr"));
    const std::string command = "rm -rf '" + dir + "'";
    (void)std::system(command.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, TraceRefused,
                         ::testing::Values(TraceCase{"ALinkToADecoy", false, ELOOP},
                                           TraceCase{"AFifoWithNoReader", true, ENXIO}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test

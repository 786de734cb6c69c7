// SPDX-License-Identifier: MIT
// The device paths taken from the command line as bytes, offered and opened as given.
#include "panel/device_arguments.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

// Hands args to deviceArguments() in the form main receives them: a count and a null-ended pointer
// array. {"deckhand", "/dev/pts/3"} becomes a count of 2 and three pointers, the last one null.
// The pointers borrow the strings of args, which live through the call.
DeviceArguments argumentsOf(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    // By reference, because a copy would die at the end of its turn and leave its pointer
    // dangling.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return deviceArguments(static_cast<int>(args.size()), argv.data());
}

TEST(DeviceArguments, EveryArgumentAfterTheProgramIsAPathByteForByte) {
    const std::string latin1 = "/dev/serial/by-id/usb-Ger\xe4t-port0";
    // Eight characters and three bytes make the 11. Neither ff nor fe can occur in UTF-8.
    const std::string broken = std::string("/tmp/tty\xff\xfe\x80", 11);
    const DeviceArguments got = argumentsOf({"deckhand", latin1, broken, "/dev/pts/3"});
    EXPECT_EQ(got.paths, (std::vector<std::string>{latin1, broken, "/dev/pts/3"}));
    EXPECT_EQ(got.unknownOption, "");

    EXPECT_TRUE(argumentsOf({"deckhand"}).paths.empty());
}

TEST(DeviceArguments, AnythingLikeAnOptionIsUnknownAndNoPathIsKept) {
    for (const std::string option : {"--bogus", "-", "-x"}) {
        SCOPED_TRACE(option);
        // The option stands between two paths, so the path before it must be dropped as well as
        // the one after.
        const DeviceArguments got = argumentsOf({"deckhand", "/dev/pts/3", option, "/dev/pts/4"});
        EXPECT_EQ(got.unknownOption, option);
        EXPECT_TRUE(got.paths.empty());
    }
}

// A pseudo-terminal reached through a link whose name is not UTF-8, given on
// the command line: the controller lists it under those bytes and opens it.
TEST(DeviceArguments, APathThatIsNotUtf8IsListedAndOpens) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // A writable array, since mkdtemp puts the real name over the X's.
    char pattern[] = "/tmp/deckhand-arguments-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string link = dir + "/tty\xff\xfe\x80-deck";
    ASSERT_EQ(::symlink(name, link.c_str()), 0);

    const DeviceArguments arguments = argumentsOf({"deckhand", link});
    ASSERT_EQ(arguments.paths, std::vector<std::string>{link});
    {
        // The rig lives in an inner scope, so it is gone before the link and the pseudo-terminal
        // are.
        ControllerOnFakes<Syscalls> rig(std::vector<std::optional<std::string>>(
            arguments.paths.begin(), arguments.paths.end()));
        rig.controller.start();
        ASSERT_NE(rig.controller.portNames(), nullptr);
        EXPECT_EQ(*rig.controller.portNames(), std::vector<std::string>{link});
        EXPECT_TRUE(rig.diagnostics.logged("BSD Path 0: " + link + "\n"));

        rig.controller.toggleLine();
        const int fd = rig.controller.fileDescriptor();
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(rig.diagnostics.logged("Opened fd = " + std::to_string(fd) + "\n"));
        rig.controller.shutDown();
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    }
    // This removes the link itself and does not follow it to the terminal.
    std::filesystem::remove_all(dir);
    ::close(slave);
    ::close(master);
}

} // namespace
} // namespace deckhand::test

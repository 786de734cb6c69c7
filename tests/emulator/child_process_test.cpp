// SPDX-License-Identifier: MIT
// The tests' child process launcher (tests/support/child_process.h) on
// /bin/sleep and /bin/sh: what the program tests built on it take for granted.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using deckhand::test::ChildProcess;
using deckhand::test::describe;
using deckhand::test::Ending;

ChildProcess::Options sleeper() {
    ChildProcess::Options options;
    options.argv = {"/bin/sleep", "60"};
    return options;
}

// Whether `number` is in the hexadecimal set `field` ("SigIgn") of the
// process's /proc status.
bool inSignalSet(pid_t pid, const std::string& field, int number) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return (std::strtoull(line.c_str() + field.size() + 1, nullptr, 16) &
                    (1ULL << (number - 1))) != 0;
    ADD_FAILURE() << "no " << field << " for " << pid;
    return false;
}

// The process's state letter from /proc ('Z' for a zombie), or 0 if none.
char state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(in), {});
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Waits (bounded) until the child has ended, leaving it unreaped.
bool becomesZombie(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state(pid) != 'Z') {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The process's environment, once its exec has finished (the spawn returns
// as the exec begins, before the new environment is in place); bounded.
std::vector<std::string> environmentOf(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> entries;
    while (entries.empty() && std::chrono::steady_clock::now() < end) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
        for (std::string entry; std::getline(in, entry, '\0');)
            entries.push_back(entry);
        if (entries.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return entries;
}

void noteSignal(int) {}

// How the test process has a signal when the child starts, and what the
// child is asked for.
enum class Ours { Default, Ignored, Handled };
// IgnoredOverDefault: in both lists, as when a program started with its ending
// signals at default is started under nohup; ignored wins.
enum class Asked { Default, Ignored, IgnoredOverDefault };

struct DispositionCase {
    int number;
    Ours ours;
    Asked asked;
};

class ChildSignals : public testing::TestWithParam<DispositionCase> {};

// An ignored signal is the one disposition exec keeps, so the child starts
// with it ignored exactly when asked, and this process has its own back.
TEST_P(ChildSignals, StartAsAskedAndOursAreRestored) {
    const DispositionCase c = GetParam();
    struct sigaction original {};
    ASSERT_EQ(sigaction(c.number, nullptr, &original), 0);
    struct sigaction ours {};
    ours.sa_handler =
        c.ours == Ours::Default ? SIG_DFL : (c.ours == Ours::Ignored ? SIG_IGN : noteSignal);
    ASSERT_EQ(sigaction(c.number, &ours, nullptr), 0);

    ChildProcess::Options options = sleeper();
    if (c.asked != Asked::Ignored) options.defaultSignals.push_back(c.number);
    if (c.asked != Asked::Default) options.ignoredSignals.push_back(c.number);
    ChildProcess child;
    ASSERT_TRUE(child.start(options));
    EXPECT_EQ(inSignalSet(child.pid(), "SigIgn", c.number), c.asked != Asked::Default);
    EXPECT_FALSE(inSignalSet(child.pid(), "SigBlk", c.number));

    struct sigaction after {};
    ASSERT_EQ(sigaction(c.number, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, ours.sa_handler);
    sigaction(c.number, &original, nullptr);
}

std::string caseName(const testing::TestParamInfo<DispositionCase>& info) {
    const char* ours[] = {"Default", "Ignored", "Handled"};
    const char* asked[] = {"Default", "Ignored", "IgnoredOverDefault"};
    return std::string(sigabbrev_np(info.param.number)) + "Ours" +
           ours[static_cast<int>(info.param.ours)] + "Asked" +
           asked[static_cast<int>(info.param.asked)];
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildSignals,
                         testing::Values(DispositionCase{SIGHUP, Ours::Ignored, Asked::Default},
                                         DispositionCase{SIGHUP, Ours::Default, Asked::Ignored},
                                         DispositionCase{SIGHUP, Ours::Handled, Asked::Ignored},
                                         DispositionCase{SIGHUP, Ours::Default,
                                                         Asked::IgnoredOverDefault},
                                         DispositionCase{SIGPIPE, Ours::Ignored, Asked::Default},
                                         DispositionCase{SIGUSR1, Ours::Handled, Asked::Ignored}),
                         caseName);

// Whether the child was left running or had ended unwatched, the destructor
// leaves nothing behind: the pid is no child of ours any more.
TEST(ChildProcess, DestructorReapsWhatIsLeft) {
    for (const bool endsFirst : {false, true}) {
        SCOPED_TRACE(endsFirst ? "ended" : "running");
        pid_t pid = -1;
        {
            ChildProcess child;
            ChildProcess::Options options = sleeper();
            if (endsFirst) options.argv = {"/bin/sh", "-c", "exit 3"};
            ASSERT_TRUE(child.start(options));
            pid = child.pid();
            ASSERT_GT(pid, 0);
            if (endsFirst) {
                ASSERT_TRUE(becomesZombie(pid));
            }
        }
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        const int error = errno;
        EXPECT_EQ(reaped, -1);
        EXPECT_EQ(error, ECHILD);
    }
}

// Once its child is reaped, an object keeps the ending and reaches for no
// other process: not a sibling's ending, not a signal to every process.
TEST(ChildProcess, EndedChildTouchesNoOther) {
    ChildProcess first;
    ChildProcess second;
    ASSERT_TRUE(first.start(sleeper()));
    ASSERT_TRUE(first.signal(SIGKILL));
    const Ending killed = first.wait(std::chrono::seconds(10));
    ASSERT_TRUE(killed.ended) << describe(killed);
    EXPECT_EQ(describe(killed), "ended by signal 9 (Killed)");
    EXPECT_EQ(first.pid(), -1);

    ChildProcess::Options exits;
    exits.argv = {"/bin/sh", "-c", "exit 4"};
    ASSERT_TRUE(second.start(exits));
    ASSERT_TRUE(becomesZombie(second.pid()));
    EXPECT_EQ(describe(first.poll()), describe(killed));
    EXPECT_EQ(describe(first.wait(std::chrono::milliseconds(0))), describe(killed));
    EXPECT_FALSE(first.signal(0));
    EXPECT_EQ(describe(second.poll()), "exited with status 4");
}

// The environment's overrides replace ours of the same name, once each, and
// the rest of ours is passed on.
TEST(ChildProcess, EnvironmentOverridesReplaceOurs) {
    ASSERT_EQ(::setenv("DECKHAND_CHILD_REPLACED", "ours", 1), 0);
    ASSERT_EQ(::setenv("DECKHAND_CHILD_KEPT", "ours", 1), 0);
    ChildProcess::Options options = sleeper();
    options.environment = {"DECKHAND_CHILD_REPLACED=theirs", "DECKHAND_CHILD_ADDED="};
    ChildProcess child;
    ASSERT_TRUE(child.start(options));

    std::vector<std::string> found;
    for (const std::string& entry : environmentOf(child.pid()))
        if (entry.rfind("DECKHAND_CHILD_", 0) == 0) found.push_back(entry);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"DECKHAND_CHILD_ADDED=", "DECKHAND_CHILD_KEPT=ours",
                                               "DECKHAND_CHILD_REPLACED=theirs"}));
    ::unsetenv("DECKHAND_CHILD_REPLACED");
    ::unsetenv("DECKHAND_CHILD_KEPT");
}

} // namespace

// SPDX-License-Identifier: MIT
// A program of ours (or any program) started by a test as a child process,
// its signals set as a shell would start it, killed and reaped at the end.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace deckhand::test {

// How a child ended (status as waitpid gives it), or that it has not.
struct Ending {
    bool ended = false;
    int status = 0;
};

// "exited with status N", "ended by signal N (name)" or "still running".
std::string describe(const Ending& ending);
// Ended by exiting with status 0.
bool endedCleanly(const Ending& ending);

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;        // the program's path, then its arguments
        int out = -1;                         // becomes its stdout; -1 keeps ours
        int err = -1;                         // becomes its stderr; -1 keeps ours
        std::vector<std::string> environment; // NAME=VALUE, set or replacing ours
        std::vector<int> defaultSignals;      // start at their default action
        std::vector<int> ignoredSignals;      // start ignored, as nohup starts SIGHUP
    };

    ChildProcess() = default;
    // Kills (SIGKILL) and reaps a child still there.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child with no signal blocked; false if it could not be.
    // One child per object.
    bool start(const Options& options);

    // The ending if the child has ended (reaping it), without waiting.
    Ending poll();
    // Waits until the child ends, or `bound` has passed (not ended then).
    Ending wait(std::chrono::milliseconds bound);
    // Sends `number` to the child; false (and nothing sent) when there is
    // no child to send it to.
    bool signal(int number);
    // The child's pid until it is reaped, then -1.
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    Ending m_ending;
};

} // namespace deckhand::test

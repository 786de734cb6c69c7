// SPDX-License-Identifier: MIT
// Starting, watching and ending a test's child process with posix_spawn.
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

namespace {

// The name part of NAME=VALUE.
std::string_view nameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// The overrides first, then every variable of ours they do not name.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> all = overrides;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& o : overrides)
            replaced = replaced || nameOf(o) == nameOf(*e);
        if (!replaced) all.emplace_back(*e);
    }
    return all;
}

// The null-terminated array exec takes, pointing into `strings`.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (std::string& s : strings)
        list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

std::string describe(const Ending& ending) {
    if (!ending.ended) return "still running";
    if (WIFSIGNALED(ending.status))
        return std::string("ended by signal ") + std::to_string(WTERMSIG(ending.status)) + " (" +
               strsignal(WTERMSIG(ending.status)) + ")";
    return "exited with status " + std::to_string(WEXITSTATUS(ending.status));
}

bool endedCleanly(const Ending& ending) {
    return ending.ended && WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0;
}

ChildProcess::~ChildProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::start(const Options& options) {
    if (m_pid > 0 || options.argv.empty()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.out >= 0) posix_spawn_file_actions_adddup2(&actions, options.out, STDOUT_FILENO);
    if (options.err >= 0) posix_spawn_file_actions_adddup2(&actions, options.err, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    for (int number : options.defaultSignals)
        sigaddset(&defaults, number);
    for (int number : options.ignoredSignals)
        sigdelset(&defaults, number);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = options.argv;
    std::vector<std::string> environment = environmentWith(options.environment);
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(environment);

    // An ignored signal stays ignored across exec, and no spawn attribute
    // sets one: it is ignored here for the spawn and put back after.
    std::vector<struct sigaction> saved(options.ignoredSignals.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < options.ignoredSignals.size(); ++i)
        sigaction(options.ignoredSignals[i], &ignore, &saved[i]);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    for (size_t i = options.ignoredSignals.size(); i-- > 0;)
        sigaction(options.ignoredSignals[i], &saved[i], nullptr);

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
    m_ending = {};
    return rc == 0;
}

Ending ChildProcess::poll() {
    if (m_pid <= 0) return m_ending;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return {};
    m_pid = -1;
    m_ending = {true, status};
    return m_ending;
}

Ending ChildProcess::wait(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const Ending ending = poll();
        if (ending.ended || std::chrono::steady_clock::now() > end) return ending;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::signal(int number) {
    return m_pid > 0 && ::kill(m_pid, number) == 0;
}

} // namespace deckhand::test

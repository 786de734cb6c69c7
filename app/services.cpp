// SPDX-License-Identifier: MIT
// The real diagnostic channels: the log (syslog and stderr, time-stamped) and standard output.
#include "app/services.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace deckhand {

namespace {

// A diagnostic line is not worth the program: while one is written, SIGPIPE
// (a reader of stderr or stdout that has gone) is held back for this thread,
// and one the write raised is taken off before it is let through again. The
// write itself just fails, whatever the front end did with SIGPIPE.
class BrokenPipeHeld {
public:
    BrokenPipeHeld() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_held = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous) == 0;
    }
    ~BrokenPipeHeld() {
        if (!m_held) return;
        sigset_t pending;
        sigemptyset(&pending);
        // One that was pending before is not ours to take.
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&m_pipe, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    BrokenPipeHeld(const BrokenPipeHeld&) = delete;
    BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_previous{};
    bool m_wasPending = false;
    bool m_held = false;
};

} // namespace

SystemDiagnostics::SystemDiagnostics(std::string programName)
    : m_programName(std::move(programName)) {
    openlog(m_programName.c_str(), LOG_PID, LOG_USER);
}

SystemDiagnostics::~SystemDiagnostics() {
    closelog();
}

void SystemDiagnostics::log(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    syslog(LOG_NOTICE, "%s", text.c_str());

    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const BrokenPipeHeld held;
    std::fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
                 m_programName.c_str(), static_cast<int>(getpid()), text.c_str());
    std::fflush(stderr);
}

void SystemDiagnostics::out(const std::string& line) {
    const BrokenPipeHeld held;
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace deckhand

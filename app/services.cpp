// SPDX-License-Identifier: MIT
#include "app/services.h"

#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace deckhand {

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
    std::fprintf(stderr, "%s.%03ld %s[%d] %s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
                 m_programName.c_str(), static_cast<int>(getpid()), text.c_str());
    std::fflush(stderr);
}

void SystemDiagnostics::out(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace deckhand

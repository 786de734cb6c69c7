// SPDX-License-Identifier: MIT
// The controller's other seams: the poll timer and the two diagnostic
// channels (the clock is the line's, in serial/clock.h).
#pragma once

#include "serial/clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace deckhand {

// A scheduled repeating timer. Destroying it invalidates it as well.
class Timer {
public:
    virtual ~Timer() = default;
    // After this the callback never runs again.
    virtual void invalidate() = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // Schedule a repeating timer on the main event loop; the first firing
    // comes one period after this call.
    virtual std::unique_ptr<Timer> scheduleRepeating(double periodSeconds,
                                                     std::function<void()> callback) = 0;
};

// Two channels: the system log and standard output. Every text handed in
// ends with its own line end, as the callers format it.
class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void log(const std::string& line) = 0;
    virtual void out(const std::string& line) = 0;
};

// syslog, plus a line on stderr stamped with date, time, program and pid, as
// a desktop log viewer shows it; standard output lines go to stdout, flushed.
// A line that cannot be written (its reader gone) is lost, and never ends
// the program, whatever SIGPIPE is set to.
class SystemDiagnostics final : public Diagnostics {
public:
    explicit SystemDiagnostics(std::string programName);
    ~SystemDiagnostics() override;
    void log(const std::string& line) override;
    void out(const std::string& line) override;

private:
    std::string m_programName;
};

} // namespace deckhand

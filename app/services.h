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

// The poll timer: one object for the controller's life, armed and stopped
// as often as polling needs without making anything new. The controller sets
// its callback once; starting and stopping must not allocate.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    // The function every firing calls. Set once, before the first start.
    virtual void setCallback(std::function<void()> callback) = 0;
    // Arms the timer, or re-arms it if it runs: the first firing comes one
    // period after this call, then one every period until stop().
    virtual void start(double periodSeconds) = 0;
    // After this no firing runs the callback until the next start, not even
    // one already due; harmless when stopped, and allowed inside the callback.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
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

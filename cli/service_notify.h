// SPDX-License-Identifier: MIT
// Telling systemd how the service stands (sd_notify): ready, a status line,
// the watchdog's keep-alive, stopping. Nothing is sent outside a service.
#pragma once

#include <cstdint>
#include <string>

namespace deckhand::cli {

class ServiceNotifier {
public:
    ServiceNotifier();
    // The watchdog's period in microseconds when the service manager asks
    // for keep-alives, else 0.
    uint64_t watchdogUs() const { return m_watchdogUs; }
    void ready(const std::string& status);
    void status(const std::string& status);
    void keepAlive();
    void stopping();

private:
    uint64_t m_watchdogUs = 0;
    std::string m_lastStatus;
};

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// sd_notify for the monitor service.
#include "cli/service_notify.h"

#include <systemd/sd-daemon.h>

namespace deckhand::cli {

ServiceNotifier::ServiceNotifier() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) m_watchdogUs = usec;
}

void ServiceNotifier::ready(const std::string& status) {
    m_lastStatus = status;
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::status(const std::string& status) {
    if (status == m_lastStatus) return;
    m_lastStatus = status;
    sd_notify(0, ("STATUS=" + status).c_str());
}

void ServiceNotifier::keepAlive() {
    sd_notify(0, "WATCHDOG=1");
}

void ServiceNotifier::stopping() {
    sd_notify(0, "STOPPING=1");
}

} // namespace deckhand::cli

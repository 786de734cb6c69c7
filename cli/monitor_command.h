// SPDX-License-Identifier: MIT
// deckhand-cli monitor: watch a live line through one or two tap ports.
#pragma once

#include "app/line_monitor.h"
#include "cli/line_session.h"

#include <string>
#include <vector>

namespace deckhand::cli {

struct MonitorOptions {
    std::vector<std::string> ports; // one merged port, or controller's then device's
    std::string jsonl;              // empty: JSON Lines on stdout
    std::string csv;
    std::string pcap;
    double durationS = -1;
};

// Watches until the duration, a stop signal or every port gone; the exit
// code as the other subcommands give it.
int runMonitor(const MonitorOptions& options, StopSignals& stop);

// One event as a JSON Lines record, as runMonitor writes it.
nlohmann::json monitorEventJson(const MonitorEvent& event, const std::string& source,
                                int64_t wallAtZeroMs);

} // namespace deckhand::cli

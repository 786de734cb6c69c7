// SPDX-License-Identifier: MIT
// deckhand-cli monitor --config: every link of the configuration watched on
// one reactor, each retried while its ports are missing, metrics served.
#pragma once

#include "cli/line_session.h"
#include "cli/monitor_config.h"

#include <string>

namespace deckhand::cli {

// Reads the configuration (exit 64 with one line a mistake, nothing started)
// and watches its links until SIGTERM, SIGINT or SIGQUIT; SIGHUP reopens
// the outputs that were moved away. The exit code.
int runMonitorConfig(const std::string& configPath, StopSignals& stop);

// "3 of 4 links up".
std::string linksUpText(size_t up, size_t total);

} // namespace deckhand::cli

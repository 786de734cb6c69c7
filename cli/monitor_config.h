// SPDX-License-Identifier: MIT
// The configuration of a monitor of many links: read from YAML, every mistake
// one line with its place, nothing started until all of it is right.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace deckhand::cli {

struct LinkConfig {
    std::string name;               // the link's label everywhere
    std::vector<std::string> ports; // one merged port, or the commands' then the replies'
    std::string jsonl;              // empty: none
    std::string pcap;               // empty: none
};

struct MonitorConfig {
    std::vector<LinkConfig> links;
    // Where /metrics is served: a host (or address) and a port; no port, no server.
    std::string metricsHost = "127.0.0.1";
    int metricsPort = 0;
    // How long a link whose port is missing or went away waits before the next try.
    double retrySeconds = 3.0;
    // SCHED_FIFO priority asked for the reading thread (0: the normal policy).
    int realtimePriority = 0;
};

// At most this many links in one configuration.
inline constexpr size_t kMaxLinks = 512;

// Reads `path`. On any mistake `errors` holds one line for each,
// "FILE:LINE: key.path: what is wrong", and the result is not to be used.
MonitorConfig readMonitorConfig(const std::string& path, std::vector<std::string>& errors);

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// GET /metrics over HTTP (cpp-httplib) on a thread of its own: a scrape reads
// a copy of the links' counters and never holds up the reading of the links.
#pragma once

#include "app/link_metrics.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace deckhand::cli {

class MetricsServer {
public:
    // Bounds on what a client may take: connections served at once (more wait
    // in the kernel's queue), the bytes and seconds a request may use.
    static constexpr size_t kWorkers = 4;
    static constexpr size_t kQueued = 16;
    static constexpr size_t kMaxBody = 1024;
    static constexpr int kTimeoutSeconds = 2;

    explicit MetricsServer(const MetricsBoard& board);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds `host`:`port` and starts serving; false with `error` in words.
    bool start(const std::string& host, int port, std::string& error);
    void stop();

private:
    const MetricsBoard& m_board;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};

} // namespace deckhand::cli

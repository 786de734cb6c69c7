// SPDX-License-Identifier: MIT
// GET /metrics over HTTP on a thread of its own.
#include "cli/metrics_server.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>

namespace deckhand::cli {

namespace {

// A fixed set of workers and a bounded queue: when both are full the
// accepting thread waits, and further clients wait in the kernel's backlog,
// so that no number of connections grows memory or threads.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(size_t workers, size_t queued) : m_limit(queued) {
        for (size_t i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    ~BoundedPool() override { shutdown(); }
    BoundedPool(const BoundedPool&) = delete;
    BoundedPool& operator=(const BoundedPool&) = delete;

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_jobs.size() < m_limit || m_shutdown; });
        if (m_shutdown) {
            // The server is ending: the connection is served here, within its timeouts.
            lock.unlock();
            fn();
            return;
        }
        m_jobs.push_back(std::move(fn));
        m_ready.notify_one();
    }

    void shutdown() override {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown && m_workers.empty()) return;
            m_shutdown = true;
        }
        m_ready.notify_all();
        m_room.notify_all();
        for (std::thread& worker : m_workers)
            if (worker.joinable()) worker.join();
        m_workers.clear();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            m_room.notify_one();
            job();
        }
    }

    size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    bool m_shutdown = false;
};

} // namespace

MetricsServer::MetricsServer(const MetricsBoard& board) : m_board(board) {}

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::start(const std::string& host, int port, std::string& error) {
    m_server = std::make_unique<httplib::Server>();
    httplib::Server& server = *m_server;
    server.new_task_queue = [] { return new BoundedPool(kWorkers, kQueued); };
    server.set_read_timeout(kTimeoutSeconds, 0);
    server.set_write_timeout(kTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kTimeoutSeconds);
    server.set_keep_alive_max_count(8);
    server.set_payload_max_length(kMaxBody);
    server.Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
        const ExpositionFormat format = formatForAccept(request.get_header_value("Accept"));
        response.set_content(renderMetrics(m_board.sample(), format), contentTypeOf(format));
    });
    // Everything else is refused in a word: only GET /metrics is served.
    server.set_error_handler([](const httplib::Request& /*request*/, httplib::Response& response) {
        if (response.status == 404)
            response.set_content("only GET /metrics is served here\n", "text/plain");
    });
    if (!server.bind_to_port(host, port)) {
        error =
            "cannot listen on " + host + ':' + std::to_string(port) + ": " + std::strerror(errno);
        m_server.reset();
        return false;
    }
    m_thread = std::thread([&server] {
        // A service started at a real-time policy keeps it for the reading
        // alone: the server and its workers (made here) run at the normal one.
        sched_param normal{};
        (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        server.listen_after_bind();
    });
    return true;
}

void MetricsServer::stop() {
    if (!m_server) return;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// deckhand-cli monitor --config at scale: 1, 8, 32 and 64 links, each fed
// about 100 exchanges a second on pseudo-terminals by this program's own
// writer, idle and with every core loaded, with and without the real-time
// policy. Prints CPU and RSS per link, the scrape time and the stamp error
// (the monitor's stamp of a reply against the moment it was written, one
// monotonic clock) beside their targets; a figure, never a failure.
#include "support/child_process.h"
#include "support/hostile_clients.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <queue>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

uint64_t nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master = -1;
    std::string slave;
};

struct Link {
    Pty commands;
    Pty replies;
    std::vector<uint64_t> replyWrittenUs; // before each reply's write
};

// The controller's polling on every link: a time sense every 10 ms, its
// reply 4 ms later (as a deck answering within budget), the links' phases
// spread over the period. One thread, at a real-time priority where allowed
// so that the writer's own moments are exact.
void feed(std::vector<std::unique_ptr<Link>>& links, uint64_t untilUs, std::atomic<bool>& stop) {
    sched_param param{};
    param.sched_priority = 30;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    static const uint8_t kCommand[] = {0x61, 0x0C, 0x01, 0x6E};
    static const uint8_t kReply[] = {0x74, 0x04, 0x00, 0x00, 0x00, 0x01, 0x79};
    struct Due {
        uint64_t atUs;
        size_t link;
        bool reply;
        bool operator>(const Due& other) const { return atUs > other.atUs; }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    const uint64_t start = nowUs() + 20'000;
    for (size_t i = 0; i < links.size(); ++i)
        due.push({start + i * 10'000 / links.size(), i, false});
    while (!due.empty() && !stop) {
        Due next = due.top();
        due.pop();
        if (next.atUs >= untilUs) continue;
        timespec at{static_cast<time_t>(next.atUs / 1'000'000),
                    static_cast<long>((next.atUs % 1'000'000) * 1000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        Link& link = *links[next.link];
        if (next.reply) {
            link.replyWrittenUs.push_back(nowUs());
            (void)::write(link.replies.master, kReply, sizeof kReply);
            due.push({next.atUs + 6'000, next.link, false});
        } else {
            (void)::write(link.commands.master, kCommand, sizeof kCommand);
            due.push({next.atUs + 4'000, next.link, true});
        }
    }
}

// Busy threads on every core, at the normal policy.
class Load {
public:
    explicit Load(bool on) {
        if (!on) return;
        const unsigned n = std::max(1U, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!m_stop)
                    x = x + 1;
            });
    }
    ~Load() {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct ProcFigures {
    double cpuS = 0;
    long rssKb = 0;
};
ProcFigures procFigures(pid_t pid) {
    ProcFigures f;
    std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        f.cpuS = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::istringstream status(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
    return f;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Run {
    size_t links = 0;
    bool loaded = false;
    int priority = 0;
    double cpuPercentOfCore = 0;
    long rssKb = 0;
    double scrapeMedianMs = 0, scrapeMaxMs = 0;
    double stampMedianMs = 0, stampP99Ms = 0, stampMaxMs = 0;
    size_t exchanges = 0, expected = 0;
};

Run runOnce(const std::string& cli, size_t count, bool loaded, int priority, double seconds,
            bool hostile = false) {
    Run run{count, loaded, priority};
    char name[] = "/tmp/deckhand-scale-XXXXXX";
    const std::string dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    std::vector<std::unique_ptr<Link>> links;
    const int port = freePort();
    {
        std::ofstream config(dir + "/monitor.yaml");
        config << "metrics: " << port << "\nrealtime_priority: " << priority << "\nlinks:\n";
        for (size_t i = 0; i < count; ++i) {
            links.push_back(std::make_unique<Link>());
            config << "  - name: l" << i << "\n    ports: [" << links[i]->commands.slave << ", "
                   << links[i]->replies.slave << "]\n    jsonl: " << dir << "/l" << i << ".jsonl\n";
        }
    }
    deckhand::test::ChildProcess monitor;
    deckhand::test::ChildProcess::Options options;
    options.argv = {cli, "monitor", "--config", dir + "/monitor.yaml"};
    options.err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.defaultSignals = {SIGINT, SIGTERM};
    monitor.start(options);
    ::close(options.err);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    const std::string up = "deckhand_link_up{link=\"l" + std::to_string(count - 1) + "\"} 1";
    for (int i = 0; i < 200; ++i) {
        const auto got = client.Get("/metrics");
        if (got && got->body.find(up) != std::string::npos) break;
        std::this_thread::sleep_for(25ms);
    }

    Load load(loaded);
    std::unique_ptr<deckhand::test::HostileClients> clients;
    if (hostile) clients = std::make_unique<deckhand::test::HostileClients>(port, 300);
    const ProcFigures before = procFigures(monitor.pid());
    const uint64_t startUs = nowUs();
    std::atomic<bool> stop{false};
    std::thread feeder([&] { feed(links, startUs + static_cast<uint64_t>(seconds * 1e6), stop); });
    // Scrapes while the links are fed, as Prometheus would make them.
    std::vector<double> scrapes;
    while (nowUs() < startUs + static_cast<uint64_t>(seconds * 1e6)) {
        std::this_thread::sleep_for(200ms);
        const uint64_t t0 = nowUs();
        const auto got = client.Get("/metrics");
        if (got && got->status == 200) scrapes.push_back(static_cast<double>(nowUs() - t0) / 1e3);
    }
    feeder.join();
    clients.reset();
    std::this_thread::sleep_for(100ms);
    const ProcFigures after = procFigures(monitor.pid());
    const double wallS = static_cast<double>(nowUs() - startUs) / 1e6;
    run.cpuPercentOfCore = 100.0 * (after.cpuS - before.cpuS) / wallS;
    run.rssKb = after.rssKb;
    monitor.signal(SIGTERM);
    monitor.wait(20s);

    std::vector<double> errors;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint64_t>& written = links[i]->replyWrittenUs;
        run.expected += written.size();
        std::istringstream in(fileText(dir + "/l" + std::to_string(i) + ".jsonl"));
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
            if (r.is_discarded() || r.value("kind", "") != "exchange") continue;
            ++run.exchanges;
            const uint64_t stamp = r.value("stamp_us", uint64_t{0});
            const auto at = std::upper_bound(written.begin(), written.end(), stamp);
            if (at == written.begin()) continue;
            errors.push_back(static_cast<double>(stamp - *(at - 1)) / 1e3);
        }
    }
    run.stampMedianMs = percentile(errors, 0.5);
    run.stampP99Ms = percentile(errors, 0.99);
    run.stampMaxMs = errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end());
    run.scrapeMedianMs = percentile(scrapes, 0.5);
    run.scrapeMaxMs = scrapes.empty() ? 0 : *std::max_element(scrapes.begin(), scrapes.end());
    (void)std::system(("rm -rf '" + dir + "'").c_str());
    return run;
}

} // namespace

int main(int argc, char** argv) {
    std::string cli = DECKHAND_CLI_BIN;
    double seconds = 5;
    std::vector<size_t> counts = {1, 8, 32, 64};
    bool hostileOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        if (option == "--cli") cli = argv[i + 1];
        if (option == "--hostile") hostileOnly = std::string(argv[i + 1]) == "only";
        if (option == "--links") {
            counts.clear();
            std::istringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');)
                counts.push_back(std::stoul(n));
        }
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("deckhand-cli monitor --config at scale: %.0f s a run, %u cores, load average "
                "%.2f %.2f %.2f at the start\n",
                seconds, std::thread::hardware_concurrency(), load[0], load[1], load[2]);
    std::printf("targets: 64 links within 25%% of a core, <= 2048 kB a link, a scrape < 10 ms, "
                "stamp error median < 0.2 ms idle and < 0.5 ms loaded with the policy\n\n");
    if (hostileOnly) counts.clear();
    std::printf("%5s %7s %8s %9s %10s %10s %10s %11s %11s %12s\n", "links", "load", "policy",
                "cpu %core", "cpu/link %", "rss kB", "rss/link", "scrape ms", "stamp med",
                "stamp p99 ms");
    for (const size_t count : counts)
        for (const int priority : {20, 0})
            for (const bool loaded : {false, true}) {
                const Run r = runOnce(cli, count, loaded, priority, seconds);
                std::printf("%5zu %7s %8s %9.2f %10.3f %10ld %10ld %5.2f/%5.2f %11.3f %12.3f  "
                            "(%zu of %zu exchanges)\n",
                            r.links, loaded ? "all" : "idle", priority > 0 ? "fifo 20" : "other",
                            r.cpuPercentOfCore, r.cpuPercentOfCore / static_cast<double>(r.links),
                            r.rssKb, r.rssKb / static_cast<long>(r.links), r.scrapeMedianMs,
                            r.scrapeMaxMs, r.stampMedianMs, r.stampP99Ms, r.exchanges, r.expected);
                std::fflush(stdout);
            }
    // Hostile clients of the metrics server beside quiet ones: what they
    // add to the links' stamps (the scrapes in the loop still run).
    std::printf("\nhostile clients of /metrics (idle connections until refused, an endless "
                "request, replies never read), 8 links, fifo 20; target: the stamps no more "
                "than 1 ms later\n");
    std::printf("%9s %11s %12s %12s\n", "clients", "stamp med", "stamp p99 ms", "stamp max ms");
    for (const bool hostile : {false, true, false, true}) {
        const Run r = runOnce(cli, 8, false, 20, seconds, hostile);
        std::printf("%9s %11.3f %12.3f %12.3f  (%zu of %zu exchanges)\n",
                    hostile ? "hostile" : "quiet", r.stampMedianMs, r.stampP99Ms, r.stampMaxMs,
                    r.exchanges, r.expected);
        std::fflush(stdout);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// A real Prometheus on 127.0.0.1 scraping deckhand-cli monitor --config while
// it watches three emulated decks: its query API gives the counters the JSON
// Lines agree with, a deck that goes away shows deckhand_link_up 0 and comes
// back; promtool checks the scraped text; the shipped dashboard's queries run.
#include "machine_room_rig.h"

#include <gtest/gtest.h>
#include <map>

namespace deckhand::test {
namespace {

const std::string kSource = DECKHAND_SOURCE_DIR;

std::string urlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

// A Prometheus server of its own: a configuration, a storage folder and a
// port in the scratch folder, scraping `target` every second.
class PrometheusServer {
public:
    PrometheusServer(const ScratchDir& scratch, int target) : port(freeLoopbackPort()) {
        const std::string config = scratch.file("prometheus.yml");
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
                              << "scrape_configs:\n  - job_name: deckhand\n"
                              << "    static_configs:\n      - targets: ['127.0.0.1:" << target
                              << "']\n";
        m_program = std::make_unique<Program>(
            scratch, "prometheus",
            std::vector<std::string>{programOnPath("prometheus"), "--config.file=" + config,
                                     "--storage.tsdb.path=" + scratch.file("tsdb"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                     "--log.level=warn"});
    }
    ~PrometheusServer() {
        if (m_program) m_program->end(SIGTERM, 20s);
    }
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    bool ready() const { return httpGet(port, "/-/ready").status == 200; }
    std::string errors() const { return m_program->errors(); }

    // An instant query's result, or a null when the query failed.
    nlohmann::json query(const std::string& expression) const {
        const Got got = httpGet(port, "/api/v1/query?query=" + urlEncoded(expression));
        const nlohmann::json answer = nlohmann::json::parse(got.body, nullptr, false);
        if (answer.is_discarded() || answer.value("status", "") != "success") return nullptr;
        return answer["data"];
    }
    // Each series' value by its label `link`.
    std::map<std::string, double> byLink(const std::string& expression) const {
        std::map<std::string, double> out;
        const nlohmann::json data = query(expression);
        if (data.is_null()) return out;
        for (const auto& series : data["result"])
            out[series["metric"].value("link", "")] =
                std::stod(series["value"][1].get<std::string>());
        return out;
    }

    int port;

private:
    std::unique_ptr<Program> m_program;
};

// What the JSON Lines say of one link.
struct Tally {
    double commands = 0, replies = 0, exchanges = 0, naksUndefined = 0;
};
Tally tallyOf(const std::string& path) {
    Tally t;
    for (const auto& r : jsonLinesOf(path)) {
        const std::string kind = r.value("kind", "");
        if (kind == "exchange" || kind == "command") ++t.commands;
        if (kind == "exchange" || kind == "reply") ++t.replies;
        if (kind == "exchange") ++t.exchanges;
        const std::string reply = r.value("reply", "");
        if (reply.rfind("11 12 ", 0) == 0 && reply.size() >= 8) {
            const int bits = std::stoi(reply.substr(6, 2), nullptr, 16);
            if ((bits & 1) != 0) ++t.naksUndefined;
        }
    }
    return t;
}

TEST(MonitorPrometheus, ScrapedCountersAgreeWithTheRecordsAndLinksComeAndGo) {
    if (programOnPath("prometheus").empty()) GTEST_SKIP() << "prometheus is not installed";
    ScratchDir scratch;
    DeckWithTaps a(scratch.file("a"));
    DeckWithTaps b(scratch.file("b"));
    DeckWithTaps c(scratch.file("c"), {"--nak-all"});
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    const int metricsPort = freeLoopbackPort();
    const std::string config = scratch.file("monitor.yaml");
    {
        std::ofstream out(config);
        out << "metrics: " << metricsPort << "\nretry_seconds: 0.5\nlinks:\n";
        for (const auto* deck : {&a, &b, &c}) {
            const std::string name = deck == &a ? "a" : deck == &b ? "b" : "c";
            out << "  - name: " << name << "\n    ports: [" << deck->commandTap << ", "
                << deck->replyTap << "]\n    jsonl: " << scratch.file(name + ".jsonl") << "\n";
        }
    }
    Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", config});
    ASSERT_TRUE(waitFor([&] { return httpGet(metricsPort, "/metrics").status == 200; }, 10s))
        << monitor.errors();
    PrometheusServer prometheus(scratch, metricsPort);
    ASSERT_TRUE(waitFor([&] { return prometheus.ready(); }, 60s)) << prometheus.errors();

    {
        Program pollA(scratch, "poll-a",
                      {kCliProgram, "poll", a.link, "--count", "40", "--period", "0.02"});
        Program pollB(scratch, "poll-b",
                      {kCliProgram, "poll", b.link, "--count", "25", "--period", "0.02"});
        Program pollC(scratch, "poll-c",
                      {kCliProgram, "poll", c.link, "--count", "15", "--period", "0.02"});
        EXPECT_EQ(pollA.waitExit(), 0) << pollA.errors();
        EXPECT_EQ(pollB.waitExit(), 0) << pollB.errors();
        EXPECT_NE(pollC.waitExit(), -1);
    }
    Program silent(scratch, "send-a", {kCliProgram, "send", a.link, "20 7f"});
    EXPECT_NE(silent.waitExit(), -1);

    // The records are all written once the last reply is in; the query
    // follows within a scrape or two.
    std::this_thread::sleep_for(700ms);
    const Tally ta = tallyOf(scratch.file("a.jsonl"));
    const Tally tb = tallyOf(scratch.file("b.jsonl"));
    const Tally tc = tallyOf(scratch.file("c.jsonl"));
    EXPECT_EQ(ta.exchanges, 41);
    EXPECT_EQ(tb.exchanges, 25);
    EXPECT_GE(tc.naksUndefined, 15);
    const bool caughtUp = waitFor(
        [&] {
            const auto commands = prometheus.byLink("deckhand_commands_total");
            return commands.size() == 3 && commands.at("a") == ta.commands &&
                   commands.at("b") == tb.commands && commands.at("c") == tc.commands;
        },
        15s);
    EXPECT_TRUE(caughtUp) << prometheus.query("deckhand_commands_total").dump();
    const auto replies = prometheus.byLink("deckhand_replies_total");
    EXPECT_EQ(replies.at("a"), ta.replies);
    EXPECT_EQ(replies.at("b"), tb.replies);
    EXPECT_EQ(replies.at("c"), tc.replies);
    const auto latencyCount = prometheus.byLink("deckhand_reply_latency_seconds_count");
    EXPECT_EQ(latencyCount.at("a"), ta.exchanges);
    const auto naks = prometheus.byLink("deckhand_naks_total{reason=\"undefined_command\"}");
    EXPECT_EQ(naks.at("a"), ta.naksUndefined);
    EXPECT_EQ(naks.at("c"), tc.naksUndefined);
    EXPECT_EQ(
        prometheus.byLink("deckhand_transport_mode{deckhand_transport_mode=\"stop\"}").at("a"), 1);
    EXPECT_EQ(prometheus.byLink("up").at(""), 1);

    // promtool reads the text a scrape gets.
    const std::string scraped = scratch.file("scraped.txt");
    std::ofstream(scraped) << httpGet(metricsPort, "/metrics").body;
    if (!programOnPath("promtool").empty()) {
        const int status = std::system(("promtool check metrics < '" + scraped + "' > '" +
                                        scratch.file("promtool.out") + "' 2>&1")
                                           .c_str());
        EXPECT_EQ(status, 0) << fileText(scratch.file("promtool.out"));
    }

    // Every query of the shipped dashboard runs against the real server.
    const nlohmann::json dashboard =
        nlohmann::json::parse(fileText(kSource + "/examples/grafana/deckhand-dashboard.json"));
    size_t queries = 0;
    for (const auto& panel : dashboard["panels"])
        for (const auto& target : panel.value("targets", nlohmann::json::array())) {
            std::string expr = target.value("expr", "");
            for (size_t at = expr.find("$link"); at != std::string::npos; at = expr.find("$link"))
                expr.replace(at, 5, ".*");
            EXPECT_FALSE(prometheus.query(expr).is_null()) << expr;
            ++queries;
        }
    EXPECT_GE(queries, 10U);

    // Deck b goes away: down within a scrape or two, the others still up;
    // then it comes back.
    const auto goneAt = std::chrono::steady_clock::now();
    b.stop();
    EXPECT_TRUE(waitFor([&] { return prometheus.byLink("deckhand_link_up")["b"] == 0; }, 10s));
    const auto downSeen = std::chrono::steady_clock::now() - goneAt;
    std::cout << "link b down in Prometheus after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(downSeen).count()
              << " ms (scrape interval 1000 ms)\n";
    EXPECT_EQ(prometheus.byLink("deckhand_link_up")["a"], 1);
    EXPECT_EQ(prometheus.byLink("deckhand_link_up")["c"], 1);
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(waitFor([&] { return prometheus.byLink("deckhand_link_up")["b"] == 1; }, 10s))
        << monitor.errors();
    {
        Program pollB(scratch, "poll-b2",
                      {kCliProgram, "poll", b.link, "--count", "5", "--period", "0.02"});
        EXPECT_EQ(pollB.waitExit(), 0);
    }
    EXPECT_TRUE(waitFor(
        [&] { return prometheus.byLink("deckhand_commands_total")["b"] == tb.commands + 5; }, 10s));
    EXPECT_EQ(monitor.end(SIGTERM), 0) << monitor.errors();
}

} // namespace
} // namespace deckhand::test

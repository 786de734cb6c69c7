// SPDX-License-Identifier: MIT
// The monitor service's shipped files checked by the tools that read them:
// systemd-analyze verify on the unit, promtool on the alert rules and their
// unit tests, the shipped configuration read by the program itself.
#include "machine_room_rig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace deckhand::test {
namespace {

const std::string kSource = DECKHAND_SOURCE_DIR;

bool haveTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A command's exit status and what it printed.
struct Shell {
    int status = -1;
    std::string output;
};
Shell shell(const ScratchDir& scratch, const std::string& command) {
    const std::string out = scratch.file("shell.out");
    const int raw = std::system((command + " >'" + out + "' 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileText(out)};
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The unit as installed, but naming the program just built; the manual
// pages its Documentation= names are looked up among those just made.
TEST(MonitorServiceFiles, SystemdAnalyzeVerifiesTheUnit) {
    if (!haveTool("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    ScratchDir scratch;
    const std::string man = folderOf(folderOf(kCliProgram)) + "/man";
    for (const char* section : {"man1", "man5"})
        ::mkdir(scratch.file(section).c_str(), 0755);
    ASSERT_EQ(::symlink((man + "/deckhand-cli.1.gz").c_str(),
                        scratch.file("man1/deckhand-cli.1.gz").c_str()),
              0);
    ASSERT_EQ(::symlink((man + "/deckhand-monitor.yaml.5.gz").c_str(),
                        scratch.file("man5/deckhand-monitor.yaml.5.gz").c_str()),
              0);
    std::string unit = fileText(kSource + "/data/deckhand-monitor.service");
    const std::string installed = "/usr/bin/deckhand-cli";
    const size_t at = unit.find(installed);
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, installed.size(), kCliProgram);
    std::ofstream(scratch.file("deckhand-monitor.service")) << unit;

    const Shell verify = shell(scratch, "MANPATH='" + scratch.dir + "' systemd-analyze verify '" +
                                            scratch.file("deckhand-monitor.service") + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
    for (const char* line : {"Type=notify", "WatchdogSec=", "SupplementaryGroups=dialout",
                             "LimitRTPRIO=", "ProtectSystem=strict", "NoNewPrivileges=yes",
                             "RestartPreventExitStatus=64"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST(MonitorServiceFiles, PromtoolChecksAndTestsTheAlertRules) {
    if (!haveTool("promtool")) GTEST_SKIP() << "promtool is not installed";
    ScratchDir scratch;
    const std::string folder = kSource + "/examples/prometheus";
    const Shell check = shell(scratch, "promtool check rules '" + folder + "/deckhand-alerts.yml'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("SUCCESS: 6 rules found"), std::string::npos) << check.output;
    const Shell config = shell(scratch, "promtool check config '" + folder + "/prometheus.yml'");
    EXPECT_EQ(config.status, 0) << config.output;
    const Shell tests =
        shell(scratch, "cd '" + folder + "' && promtool test rules deckhand-alerts.test.yml");
    EXPECT_EQ(tests.status, 0) << tests.output;
}

// The shipped configuration is one the program accepts: it runs (its
// devices absent, so its link is down) until SIGTERM.
TEST(MonitorServiceFiles, TheShippedConfigurationIsAccepted) {
    ScratchDir scratch;
    std::string config = fileText(kSource + "/data/monitor.yaml");
    // Its outputs go to the scratch folder, its metrics to a free port.
    for (size_t at = config.find("/var/log/deckhand"); at != std::string::npos;
         at = config.find("/var/log/deckhand"))
        config.replace(at, 17, scratch.dir);
    const int port = freeLoopbackPort();
    const std::string metrics = "metrics: 127.0.0.1:9469";
    config.replace(config.find(metrics), metrics.size(),
                   "metrics: 127.0.0.1:" + std::to_string(port));
    std::ofstream(scratch.file("monitor.yaml")) << config;
    Program monitor(scratch, "monitor",
                    {kCliProgram, "monitor", "--config", scratch.file("monitor.yaml")});
    ASSERT_TRUE(monitor.started);
    EXPECT_TRUE(waitFor([&] { return httpGet(port, "/metrics").status == 200; }, 10s))
        << monitor.errors();
    EXPECT_EQ(monitor.end(SIGTERM), 0) << monitor.errors();
}

} // namespace
} // namespace deckhand::test

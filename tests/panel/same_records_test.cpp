// SPDX-License-Identifier: MIT
// The window's saved log and deckhand-cli's JSON Lines hold the same records
// for the same exchanges: both poll one emulated deck on a pseudo-terminal.
#include "panel/deckhand_window.h"
#include "panel/exchange_log_save.h"
#include "panel/qt_reactor.h"
#include "shown_window.h"
#include "support/child_process.h"
#include "support/deck_on_pty.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

// One cycle of the poll sequence: device type, time code, status.
constexpr int kSteps = 7;

// Fields that differ between any two runs however alike: when the exchange
// began and how long it took (and so whether it was late). They are compared
// by their JSON type; every other field of the window's record word for word.
const std::set<std::string> kTimingFields = {"time_ms", "time", "round_trip_us", "round_trip_ms",
                                             "over_budget"};
// What deckhand-cli adds to each record of its own (absent from the window's).
const std::set<std::string> kCliOnlyFields = {"mark", "slow", "details"};

std::vector<nlohmann::json> jsonLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

struct DeckCase {
    const char* name;
    emulator::DeckOptions options;
};

emulator::DeckOptions deckWith(void (*change)(emulator::DeckOptions&)) {
    emulator::DeckOptions options;
    change(options);
    return options;
}

class SameRecords : public ::testing::TestWithParam<DeckCase>,
                    public ShownWindow<Syscalls, QtReactor> {
protected:
    void TearDown() override { closeWindow(); }

    // The window polls one cycle and saves its log as JSON Lines.
    std::vector<nlohmann::json> windowRecords(const std::string& port, const QString& file) {
        showWindow({port});
        auto* open = window->findChild<QPushButton*>(QStringLiteral("portOpenButton"));
        QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
        EXPECT_EQ(open->text(), QStringLiteral("Close"));
        const auto& model = window->exchangeLog().model();
        const size_t before = model.records().size();
        rig->controller.switchAutoStatus(1);
        // Each firing runs its exchange to the end on the window's loop.
        for (int step = 0; step < kSteps; ++step)
            EXPECT_EQ(rig->timers.advance(rig->controller.timerPeriod()), 1) << step;
        rig->controller.switchAutoStatus(0);
        const std::deque<ExchangeRecord> polled(
            model.records().begin() + static_cast<std::ptrdiff_t>(before), model.records().end());
        EXPECT_EQ(saveExchangeLog(polled, file, LogFormat::JsonLines), QString());
        closeWindow();
        return jsonLines(file.toStdString());
    }

    // deckhand-cli polls one cycle, its JSON Lines to a file.
    static std::vector<nlohmann::json> cliRecords(const std::string& port,
                                                  const std::string& file) {
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(out, 0);
        ChildProcess cli;
        ChildProcess::Options options;
        options.argv = {DECKHAND_CLI_BIN,       "poll",     port,  "--count",
                        std::to_string(kSteps), "--period", "0.02"};
        options.out = out;
        EXPECT_TRUE(cli.start(options));
        ::close(out);
        const Ending ending = cli.wait(std::chrono::seconds(60));
        EXPECT_TRUE(ending.ended) << describe(ending);
        return jsonLines(file);
    }
};

TEST_P(SameRecords, TheWindowsLogAndTheCommandLineAgree) {
    DeckOnPty deck(GetParam().options);
    ASSERT_TRUE(deck.ok());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto shown = windowRecords(deck.path(), dir.filePath(QStringLiteral("window.jsonl")));
    const auto written =
        cliRecords(deck.path(), dir.filePath(QStringLiteral("cli.jsonl")).toStdString());
    ASSERT_EQ(shown.size(), static_cast<size_t>(kSteps));
    ASSERT_EQ(written.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        const nlohmann::json& window = shown[i];
        const nlohmann::json& cli = written[i];
        for (const auto& [key, value] : window.items()) {
            ASSERT_TRUE(cli.contains(key)) << "row " << i << ": " << key;
            if (kTimingFields.count(key) != 0)
                EXPECT_STREQ(cli.at(key).type_name(), value.type_name())
                    << "row " << i << ": " << key;
            else
                EXPECT_EQ(cli.at(key), value) << "row " << i << ": " << key;
        }
        for (const auto& [key, value] : cli.items())
            EXPECT_TRUE(window.contains(key) || kCliOnlyFields.count(key) != 0)
                << "row " << i << ": " << key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decks, SameRecords,
    ::testing::Values(
        DeckCase{"Answering", {}},
        DeckCase{"BadChecksum", deckWith([](emulator::DeckOptions& o) { o.badChecksum = true; })},
        DeckCase{"ShortReplies", deckWith([](emulator::DeckOptions& o) { o.truncate = 2; })},
        DeckCase{"NakAll", deckWith([](emulator::DeckOptions& o) { o.nakAll = true; })},
        DeckCase{"Silent", deckWith([](emulator::DeckOptions& o) { o.silent = true; })}),
    [](const ::testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test

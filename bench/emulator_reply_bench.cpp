// SPDX-License-Identifier: MIT
// Measured: how soon the emulated deck's reply is complete after a command's
// last byte, per command, beside the 9 ms the protocol allows.
//
// Usage: deckhand_emulator_reply_bench [rounds]   (1 to 100000, default 200)
// Serves a deck with the whole command set (--all-commands) on a
// pseudo-terminal in a thread, as the tests do, and sends each command
// `rounds` times from this side of the line: the time runs from the write
// that carries the command's last byte to the read that completes its reply.
// Prints the median, the 99th percentile and the worst per command beside
// the budget. Then, for each shipped device profile, a deck made from it
// (seed 1) answers `rounds` device type and status requests, and its
// measured reply times are printed beside the distribution it configures. A figure, never a failure: it exits 0 whatever it measured
// (1 only when no pseudo-terminal or line could be had, or a reply did not
// come at all).
#include "emulator/profile.h"
#include "support/deck_on_pty.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetUs = 9'000.0;

struct Command {
    const char* name;
    Bytes bytes; // with checksum
};

// Every kind of command the deck answers, transport ones included: the deck
// changes state between rounds as it would under a controller.
const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"device type 00 11", {0x00, 0x11, 0x11}},
        {"local disable 00 0C", {0x00, 0x0C, 0x0C}},
        {"local enable 00 1D", {0x00, 0x1D, 0x1D}},
        {"stop 20 00", {0x20, 0x00, 0x20}},
        {"play 20 01", {0x20, 0x01, 0x21}},
        {"record 20 02", {0x20, 0x02, 0x22}},
        {"standby off 20 04", {0x20, 0x04, 0x24}},
        {"standby on 20 05", {0x20, 0x05, 0x25}},
        {"eject 20 0F", {0x20, 0x0F, 0x2F}},
        {"fast forward 20 10", {0x20, 0x10, 0x30}},
        {"rewind 20 20", {0x20, 0x20, 0x40}},
        {"sync play 20 34", {0x20, 0x34, 0x54}},
        {"preroll 20 30", {0x20, 0x30, 0x50}},
        {"full EE on 20 61", {0x20, 0x61, 0x81}},
        {"full EE off 20 60", {0x20, 0x60, 0x80}},
        {"jog forward 21 11", {0x21, 0x11, 0x40, 0x72}},
        {"var forward 21 12", {0x21, 0x12, 0x20, 0x53}},
        {"shuttle forward 21 13", {0x21, 0x13, 0x60, 0x94}},
        {"jog reverse 21 21", {0x21, 0x21, 0x40, 0x82}},
        {"var reverse 21 22", {0x21, 0x22, 0x20, 0x63}},
        {"shuttle reverse 21 23", {0x21, 0x23, 0x60, 0xA4}},
        {"shuttle fine 22 13", {0x22, 0x13, 0x40, 0x80, 0xF5}},
        {"cue up with data 24 31", {0x24, 0x31, 0x00, 0x00, 0x01, 0x00, 0x56}},
        {"timer-1 reset 40 08", {0x40, 0x08, 0x48}},
        {"in entry 40 10", {0x40, 0x10, 0x50}},
        {"out entry 40 11", {0x40, 0x11, 0x51}},
        {"in reset 40 20", {0x40, 0x20, 0x60}},
        {"auto mode on 40 41", {0x40, 0x41, 0x81}},
        {"auto mode off 40 40", {0x40, 0x40, 0x80}},
        {"timer mode select 41 36", {0x41, 0x36, 0x00, 0x77}},
        {"out reset 40 21", {0x40, 0x21, 0x61}},
        {"timer-1 preset 44 00", {0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44}},
        {"user bits preset 44 05", {0x44, 0x05, 0x12, 0x34, 0x56, 0x78, 0x5D}},
        {"in preset 44 14", {0x44, 0x14, 0x00, 0x00, 0x01, 0x00, 0x59}},
        {"out preset 44 15", {0x44, 0x15, 0x00, 0x00, 0x02, 0x00, 0x5B}},
        {"preroll preset 44 31", {0x44, 0x31, 0x00, 0x05, 0x00, 0x00, 0x7A}},
        {"in data sense 60 10", {0x60, 0x10, 0x70}},
        {"out data sense 60 11", {0x60, 0x11, 0x71}},
        {"speed sense 60 2E", {0x60, 0x2E, 0x8E}},
        {"timer mode sense 60 36", {0x60, 0x36, 0x96}},
        {"preroll time sense 60 31", {0x60, 0x31, 0x91}},
        {"LTC 61 0C 01", {0x61, 0x0C, 0x01, 0x6E}},
        {"VITC 61 0C 02", {0x61, 0x0C, 0x02, 0x6F}},
        {"LTC or VITC 61 0C 03", {0x61, 0x0C, 0x03, 0x70}},
        {"timer-1 61 0C 04", {0x61, 0x0C, 0x04, 0x71}},
        {"timer-2 61 0C 08", {0x61, 0x0C, 0x08, 0x75}},
        {"LTC user bits 61 0C 10", {0x61, 0x0C, 0x10, 0x7D}},
        {"LTC time + UB 61 0C 11", {0x61, 0x0C, 0x11, 0x7E}},
        {"status 0-8 61 20 09", {0x61, 0x20, 0x09, 0x8A}},
        {"status 0-14 61 20 0F", {0x61, 0x20, 0x0F, 0x90}},
        {"undefined 20 31", {0x20, 0x31, 0x51}},
        {"bad checksum 20 01", {0x20, 0x01, 0x22}},
    };
    return list;
}

// Writes the command and reads one whole reply framed by its first byte.
// Returns microseconds from the write to the reply's last byte, or a
// negative number when the reply did not come.
double exchangeUs(int fd, const Bytes& command) {
    const auto start = Clock::now();
    if (!deckhand::test::writeBytes(fd, command)) return -1;
    const auto bound = std::chrono::milliseconds(1000);
    const Bytes first = deckhand::test::readBytes(fd, 1, bound);
    if (first.empty()) return -1;
    const size_t rest = static_cast<size_t>(first[0] & 0x0F) + 2;
    if (deckhand::test::readBytes(fd, rest, bound).size() != rest) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

// The reply time a profile configures, in words.
std::string configured(const deckhand::emulator::DeckOptions& deck) {
    using deckhand::emulator::ReplyTime;
    const ReplyTime& t = deck.replyTime;
    std::string text;
    switch (t.kind) {
    case ReplyTime::Kind::None: text = "at once"; break;
    case ReplyTime::Kind::Fixed: text = "fixed " + std::to_string(t.fixedUs); break;
    case ReplyTime::Kind::Uniform:
        text = "uniform " + std::to_string(t.minUs) + "-" + std::to_string(t.maxUs);
        break;
    case ReplyTime::Kind::Normal:
        text = "normal " + std::to_string(static_cast<long>(t.meanUs)) + " sd " +
               std::to_string(static_cast<long>(t.deviationUs)) + " in " +
               std::to_string(t.minUs) + "-" + std::to_string(t.maxUs);
        break;
    }
    if (deck.latencyUs > 0) text += " +" + std::to_string(deck.latencyUs);
    if (deck.lateShare > 0)
        text += ", " + std::to_string(static_cast<int>(deck.lateShare * 100 + 0.5)) + "% " +
                std::to_string(deck.lateMinUs) + "-" + std::to_string(deck.lateMaxUs);
    return text;
}

// Each shipped profile's reply times beside what it configures.
int measureProfiles(int rounds) {
    std::printf("\nEach shipped profile, seed 1, %d device type and status requests each\n\n",
                rounds);
    std::printf("%-16s %-34s %8s %8s %8s %8s %8s\n", "profile", "configured us", "min us",
                "median", "p99", "worst", "over 9ms");
    const Bytes deviceType = {0x00, 0x11, 0x11};
    const Bytes status = {0x61, 0x20, 0x0A, 0x8B};
    for (const auto& entry : deckhand::emulator::listProfiles()) {
        deckhand::emulator::DeckOptions options;
        std::string error;
        if (!deckhand::emulator::applyProfileFile(entry.path, options, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        options.seed = 1;
        deckhand::test::DeckOnPty deck(options);
        const int fd = deck.ok() ? deckhand::test::openRawLine(deck.path()) : -1;
        if (fd < 0) return 1;
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            for (const Bytes* command : {&deviceType, &status}) {
                const double us = exchangeUs(fd, *command);
                if (us < 0) {
                    std::fprintf(stderr, "no reply from profile %s\n", entry.name.c_str());
                    ::close(fd);
                    return 1;
                }
                times.push_back(us);
            }
            deck.clearTrace();
        }
        ::close(fd);
        const auto over = std::count_if(times.begin(), times.end(),
                                        [](double us) { return us > kBudgetUs; });
        std::printf("%-16s %-34s %8.0f %8.0f %8.0f %8.0f %7.1f%%\n", entry.name.c_str(),
                    configured(options).c_str(), percentile(times, 0.0), percentile(times, 0.5),
                    percentile(times, 0.99), percentile(times, 1.0),
                    100.0 * static_cast<double>(over) / static_cast<double>(times.size()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    if (argc > 1) {
        rounds = std::atoi(argv[1]);
        if (rounds < 1 || rounds > 100'000) {
            std::fprintf(stderr, "usage: %s [rounds]   (1 to 100000, default 200)\n", argv[0]);
            return 2;
        }
    }

    deckhand::emulator::DeckOptions options;
    options.allCommands = true;
    deckhand::test::DeckOnPty deck(options);
    if (!deck.ok()) return 1;
    const int fd = deckhand::test::openRawLine(deck.path());
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", deck.path().c_str());
        return 1;
    }

    std::vector<std::vector<double>> times(commands().size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < commands().size(); ++i) {
            const double us = exchangeUs(fd, commands()[i].bytes);
            if (us < 0) {
                std::fprintf(stderr, "no reply to %s\n", commands()[i].name);
                ::close(fd);
                return 1;
            }
            times[i].push_back(us);
        }
        deck.clearTrace(); // the trace would otherwise grow with every round
    }
    ::close(fd);

    std::printf("Reply complete after the command's last byte, %d rounds, deck on a "
                "pseudo-terminal\n\n",
                rounds);
    std::printf("%-28s %10s %10s %10s %10s\n", "command", "median us", "p99 us", "worst us",
                "budget us");
    size_t over = 0;
    double worstOfAll = 0;
    for (size_t i = 0; i < commands().size(); ++i) {
        const double median = percentile(times[i], 0.5);
        const double p99 = percentile(times[i], 0.99);
        const double worst = percentile(times[i], 1.0);
        worstOfAll = std::max(worstOfAll, worst);
        if (worst > kBudgetUs) ++over;
        std::printf("%-28s %10.0f %10.0f %10.0f %10.0f%s\n", commands()[i].name, median, p99, worst,
                    kBudgetUs, worst > kBudgetUs ? "  over" : "");
    }
    std::printf("\n%zu of %zu commands had a reply past the budget; the worst of all took %.0f "
                "us.\n",
                over, commands().size(), worstOfAll);
    return measureProfiles(rounds);
}

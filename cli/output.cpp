// SPDX-License-Identifier: MIT
// What deckhand-cli's subcommands print with: usage errors, standard output's failures, exchanges.
#include "cli/output.h"

#include "cli/lookup.h"
#include "protocol/format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace deckhand::cli {
namespace {

// A round trip over this many microseconds is marked: the deck should
// answer within 9 ms.
constexpr uint64_t kSlowRoundTripUs = kReplyBudgetUs;

// Set once the failure of standard output has been said.
bool g_stdoutFailureReported = false;

} // namespace

namespace {
std::vector<std::string> g_commandLine;
} // namespace

void keepCommandLine(int argc, char** argv) {
    g_commandLine.assign(argv, argv + argc);
}

const std::vector<std::string>& keptCommandLine() {
    return g_commandLine;
}

void printUsageError(const std::string& text) {
    std::cerr << "deckhand-cli: " << text << '\n';
}

bool stdoutWritten() {
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return true;
}

int reportStdoutFailure(int error) {
    if (error == 0) error = errno != 0 ? errno : EIO;
    if (!g_stdoutFailureReported)
        std::cerr << "deckhand-cli: cannot write the output: " << std::strerror(error) << '\n';
    g_stdoutFailureReported = true;
    return kExitOutput;
}

bool stdoutFailureReported() {
    return g_stdoutFailureReported;
}

std::string roundTripText(uint64_t us) {
    return format("%.3f ms%s", static_cast<double>(us) / 1000.0,
                  us > kSlowRoundTripUs ? "  (over 9 ms)" : "");
}

nlohmann::json exchangeJson(const Exchange& exchange) {
    nlohmann::json object = recordJson(exchange.record);
    object["mark"] = replyMarkName(exchange.mark);
    object["slow"] = exchange.record.roundTripUs > kSlowRoundTripUs;
    object["details"] = decodedJson(exchange);
    return object;
}

std::string dumped(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int exchangeExit(const Exchange& exchange) {
    if (exchange.loss.gone) return kExitLineUnusable;
    if (exchange.writeFailed || exchange.reply.outcome != ReplyOutcome::Complete ||
        exchange.isNak || exchange.replyFault)
        return kExitFailed;
    return kExitPassed;
}

void reportLoss(const LineSession& line, const Exchange& exchange) {
    std::cerr << "deckhand-cli: line lost: " << line.path() << " - "
              << (exchange.loss.error != 0 ? std::strerror(exchange.loss.error) : "hung up")
              << " (device unplugged?)\n";
}

} // namespace deckhand::cli

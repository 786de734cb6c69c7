// SPDX-License-Identifier: MIT
// deckhand-cli send: one command by name, with its parameters, or as hex bytes, and its exchange.
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "protocol/command_set.h"
#include "protocol/format.h"

#include <cstring>
#include <iostream>

namespace deckhand::cli {
namespace {

void printExchange(const Exchange& exchange, std::ostream& out) {
    const ExchangeRecord& r = exchange.record;
    out << "sent:       " << spacedHex(r.sent) << "  (" << r.command << ")\n";
    if (r.reply.empty())
        out << "reply:      none\n";
    else
        out << "reply:      " << spacedHex(r.reply) << replyMarkText(exchange.mark) << '\n';
    out << "outcome:    " << r.outcome.word();
    if (exchange.reply.outcome == ReplyOutcome::Short)
        out << format(" (%d of %d bytes)", exchange.reply.count, exchange.reply.expected);
    if (exchange.loss.gone)
        out << " (" << (exchange.loss.error != 0 ? std::strerror(exchange.loss.error) : "hung up")
            << ")";
    out << '\n';
    if (exchange.reply.outcome == ReplyOutcome::Complete)
        out << "reply kind: " << replyKindText(exchange) << '\n';
    if (!r.decoded.empty()) out << "meaning:    " << r.decoded << '\n';
    out << "round trip: " << roundTripText(r.roundTripUs) << '\n';
}

class SendCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    std::optional<int> prepare(bool emulate) override;
    int run(LineSession* line, StopSignals& stop) override;

private:
    std::vector<std::string> m_words;
    std::string m_command;
    bool m_json = false;
    int m_fps = 30; // for time codes typed after the command
};

void SendCommand::addOptions(CLI::App& sub) {
    addPortOption(sub);
    sub.add_option("COMMAND", m_words,
                   "A catalogue name (any case), an alias, a command with its parameters "
                   "(cue 01:00:00:00, shuttle -32, jog 1), or hex bytes (\"20 01\", 20 01 or "
                   "2001; the checksum is appended, or checked if given)");
    sub.add_flag("--json", m_json, "Print one JSON object");
    sub.add_option("--fps", m_fps, "Frames a second of a time code typed after COMMAND")
        ->check(CLI::IsMember({25, 30}));
    sub.footer("Aliases:\n" + aliasHelp() + "Commands with their parameters:\n" + commandSetHelp() +
               "Exit code: 0 a complete reply, 1 NAK, no reply, short reply or failed write, "
               "2 the line could not be used or was lost, 64 an unknown command, bad hex or a "
               "bad parameter.\n");
}

std::optional<int> SendCommand::prepare(bool emulate) {
    // With --emulate PORT is left out or "-": any other first positional is
    // then the command's first word.
    const bool portIsCommand = emulate ? !port().empty() && port() != "-" : m_words.empty();
    if (portIsCommand) {
        m_words.insert(m_words.begin(), port());
        port().clear();
    }
    for (const auto& word : m_words)
        m_command += (m_command.empty() ? "" : " ") + word;
    if (m_command.empty()) {
        printUsageError("COMMAND is required\nRun with --help for more information.");
        return kExitUsage;
    }
    // What is typed is checked before the line is touched.
    const Message message = resolveCommand(m_command, m_fps);
    if (!message.ok()) {
        printUsageError(message.error);
        return kExitUsage;
    }
    return std::nullopt;
}

int SendCommand::run(LineSession* line, StopSignals& /*stop*/) {
    const Message message = resolveCommand(m_command, m_fps);
    const Exchange exchange = line->exchange(message.bytes);
    if (m_json)
        std::cout << dumped(exchangeJson(exchange)) << '\n';
    else
        printExchange(exchange, std::cout);
    if (exchange.loss.gone) reportLoss(*line, exchange);
    return exchangeExit(exchange);
}

} // namespace

std::unique_ptr<Command> makeSendCommand() {
    return std::make_unique<SendCommand>();
}

} // namespace deckhand::cli

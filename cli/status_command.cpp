// SPDX-License-Identifier: MIT
// deckhand-cli status: the device type, status bytes 0-9 and the LTC time code, read once.
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "protocol/catalogue.h"
#include "protocol/format.h"

#include <algorithm>
#include <iostream>

namespace deckhand::cli {
namespace {

// The status bytes with every bit named, as JSON, and printed unless `json`.
nlohmann::json statusBytes(const StatusReport& status, bool json) {
    nlohmann::json bytes = nlohmann::json::array();
    if (!json) std::cout << "status:\n";
    for (int i = 0; i < status.count; ++i) {
        const int index = status.start + i;
        const uint8_t value = status.bytes[static_cast<size_t>(i)];
        nlohmann::json bits = nlohmann::json::object();
        std::vector<std::string> set;
        for (int bit = 0; bit < 8; ++bit) {
            const bool on = (value & (1U << bit)) != 0;
            bits[statusBitName(index, bit)] = on;
            if (on) set.push_back(statusBitName(index, bit));
        }
        bytes.push_back({{"byte", index}, {"value", value}, {"bits", bits}});
        if (!json)
            std::cout << format("  byte %d: %02x%s%s\n", index, static_cast<unsigned>(value),
                                set.empty() ? "" : "  ", joined(set, ", ").c_str());
    }
    return bytes;
}

class StatusCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override {
        addPortOption(sub);
        sub.add_flag("--json", m_json, "Print one JSON object");
    }
    int run(LineSession* line, StopSignals& stop) override;

private:
    // Prints what one exchange read and adds it to `result`.
    void take(const Exchange& exchange, nlohmann::json& result) const;
    bool m_json = false;
};

void StatusCommand::take(const Exchange& exchange, nlohmann::json& result) const {
    // Anything else is said as its outcome and meaning.
    const auto plain = [&] {
        if (m_json) return;
        std::cout << format(
            "%-12s %s%s\n", (exchange.record.command + ":").c_str(), exchange.record.outcome.word(),
            exchange.record.decoded.empty() ? "" : (" - " + exchange.record.decoded).c_str());
    };
    std::visit(
        Overloaded{
            [&](const std::monostate&) { plain(); },
            [&](const ModelReport& model) {
                result["model"] = model.text;
                result["device_code"] = format("%04x", static_cast<unsigned>(model.code));
                if (!m_json)
                    std::cout << format("device type: %s (code %04x)\n", model.text.c_str(),
                                        static_cast<unsigned>(model.code));
            },
            [&](const TimecodeReport& time) {
                result["timecode"] = time.text;
                result["time_source"] = timeSourceLogName(time.kind);
                if (time.notBcd) result["timecode_not_bcd"] = true;
                if (!m_json)
                    std::cout << "time code:   " << timeSourceLogName(time.kind) << ' ' << time.text
                              << (time.notBcd ? " (digits not BCD: no time code)" : "") << '\n';
            },
            [&](const StatusReport& status) { result["status"] = statusBytes(status, m_json); },
            [&](const SenseReport&) { plain(); },
        },
        exchange.report);
}

int StatusCommand::run(LineSession* line, StopSignals& /*stop*/) {
    static constexpr uint8_t kStatusBytes0To9[] = {0x61, 0x20, 0x0A, 0x8B};
    const Bytes messages[] = {kDeviceTypeRequestMsg, kStatusBytes0To9, kCurrTimeSenseLTCMsg};
    nlohmann::json result = nlohmann::json::object();
    nlohmann::json exchanges = nlohmann::json::array();
    int exit = kExitPassed;
    for (const Bytes message : messages) {
        const Exchange exchange = line->exchange(message);
        exchanges.push_back(exchangeJson(exchange));
        exit = std::max(exit, exchangeExit(exchange));
        take(exchange, result);
        if (exchange.loss.gone) {
            reportLoss(*line, exchange);
            break;
        }
    }
    if (m_json) {
        result["schema"] = kStatusReportSchema;
        result["source"] = line->path();
        result["exchanges"] = exchanges;
        std::cout << dumped(result) << '\n';
    }
    return exit;
}

} // namespace

std::unique_ptr<Command> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// deckhand-cli list: the serial ports udev finds, as text or one JSON object.
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "serial/port_info.h"

#include <cstring>
#include <iostream>

namespace deckhand::cli {
namespace {

class ListCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override {
        sub.add_flag("--json", m_json, "Print one JSON object");
    }
    bool usesLine() const override { return false; }
    int run(LineSession* /*line*/, StopSignals& /*stop*/) override {
        const int code = listPorts();
        return stdoutWritten() ? code : reportStdoutFailure();
    }

private:
    int listPorts() const;
    bool m_json = false;
};

int ListCommand::listPorts() const {
    const PortInfoList list = listPortInfo();
    if (list.error != 0) {
        std::cerr << "deckhand-cli: cannot enumerate serial ports: " << std::strerror(-list.error)
                  << '\n';
        return kExitLineUnusable;
    }
    if (m_json) {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : list.ports)
            ports.push_back({{"path", port.path},
                             {"vendor", port.vendor},
                             {"model", port.model},
                             {"serial", port.serial}});
        std::cout << dumped(nlohmann::json{{"ports", ports}}) << '\n';
        return kExitPassed;
    }
    if (list.ports.empty()) std::cout << "no serial ports found\n";
    for (const auto& port : list.ports) {
        std::cout << port.path;
        if (!port.vendor.empty() || !port.model.empty() || !port.serial.empty())
            std::cout << "  vendor=" << port.vendor << " model=" << port.model
                      << " serial=" << port.serial;
        std::cout << '\n';
    }
    return kExitPassed;
}

} // namespace

std::unique_ptr<Command> makeListCommand() {
    return std::make_unique<ListCommand>();
}

} // namespace deckhand::cli

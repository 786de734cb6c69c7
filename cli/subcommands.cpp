// SPDX-License-Identifier: MIT
// The table of deckhand-cli's subcommands and the PORT positional they share.
#include "cli/subcommands.h"

#include "protocol/format.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace deckhand::cli {

void Command::addPortOption(CLI::App& sub) {
    sub.add_option("PORT", m_port,
                   "The serial line, e.g. /dev/ttyUSB0, tcp://HOST:PORT or rfc2217://HOST:PORT");
}

CLI::Validator finiteNumberIn(double low, double high) {
    return {[low, high](std::string& text) -> std::string {
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
                    return "a finite number is needed, not '" + text + "'";
                if (value < low || value > high)
                    return format("%s is not from %g to %g", text.c_str(), low, high);
                return {};
            },
            format("NUMBER in [%g - %g]", low, high), "finite number"};
}

std::span<const Subcommand> subcommands() {
    static const std::array<Subcommand, 9> kTable{{
        {"list", "List the serial ports udev finds", makeListCommand},
        {"send", "Send one command and print the exchange", makeSendCommand},
        {"status", "Read the device type, status bytes 0-9 (61 20 0A) and the LTC time code",
         makeStatusCommand},
        {"poll", "Poll the deck, one JSON Lines row per exchange, until stopped", makePollCommand},
        {"watch", "Log the time code about every frame (40 ms) until SIGINT or SIGTERM",
         makeWatchCommand},
        {"run", "Run an acceptance script (YAML) and print each step's result", makeRunCommand},
        {"qualify",
         "Qualify a deck: a battery of checks with a verdict each, written as one HTML "
         "report (read-only unless --allow-transport)",
         makeQualifyCommand},
        {"monitor", "Watch a live controller-to-deck line through tap ports, never writing",
         makeMonitorCommand},
        {"doctor", "Say in words what is wrong with a line, the port or the deck",
         makeDoctorCommand},
    }};
    return kTable;
}

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// Writes the Wireshark dissector: its template with the tables it names
// messages, replies, bits and flags by, made from the same tables the
// programs use (the command set, the time sources, the bit names, the
// models, the monitor's flags), so a row added there is named in Wireshark.
//
// deckhand-dissector-tables TEMPLATE OUTPUT
#include "app/line_monitor.h"
#include "protocol/bit_names.h"
#include "protocol/command_set.h"
#include "protocol/decode.h"
#include "protocol/messages.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace deckhand {
namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// "timer 1" to "Timer 1", "LTC user bits" to "LTC User Bits".
std::string titled(std::string_view words) {
    std::string out(words);
    bool start = true;
    for (char& c : out) {
        if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = c == ' ';
    }
    return out;
}

// A sense request's title to its reply's: "Timer Mode Sense" to "Timer Mode Data".
std::string replyTitle(std::string_view request) {
    constexpr std::string_view kSense = " Sense";
    if (request.size() > kSense.size() && request.ends_with(kSense))
        return std::string(request.substr(0, request.size() - kSense.size())) + " Data";
    return std::string(request) + " Data";
}

// How the dissector reads a sense return's data, where a row's own data
// type says it (a time code) or the protocol's tables do.
std::string_view senseMeaning(const CommandRow& request) {
    switch (request.replyCommand) {
    case 0x2E: return "speed";
    case 0x36: return "timer_mode";
    case 0x21: return "extended_status";
    default: break;
    }
    for (const CommandRow& row : commandSet())
        if (row.cmd2 == request.replyCommand && (row.cmd1 >> 4) == 0x4 &&
            row.data == CommandData::Timecode)
            return "time";
    return "raw";
}

void writeTables(std::ostream& out) {
    out << "-- Generated at build time from the programs' own tables: do not edit.\n";
    out << "local commandRows = {\n";
    for (const CommandRow& row : commandSet()) {
        out << "    {cmd1 = " << hex(row.cmd1) << ", cmd2 = " << hex(row.cmd2);
        if (row.data == CommandData::Fixed) out << ", fixed = " << hex(row.fixed);
        if (row.data == CommandData::Timecode) out << ", time = true";
        out << ", title = " << quoted(row.title) << "},\n";
    }
    out << "}\n\n";

    // Group 1 replies by both bytes, group 7 by the second.
    out << "local replies1 = {\n";
    for (const CommandRow& row : commandSet())
        if ((row.cmd1 >> 4) == 0x1)
            out << "    [" << hex(row.cmd1 * 256U + row.cmd2) << "] = " << quoted(row.title)
                << ",\n";
    out << "    [0x1211] = \"Device Type\",\n";
    out << "}\n\n";

    out << "local replies7 = {\n";
    for (unsigned kind = 0; kind < 256; ++kind) {
        const TimeSource* source = timeSource(static_cast<uint8_t>(kind));
        if (source == nullptr) continue;
        const std::string_view words =
            *source->logName != '\0' ? source->logName : source->panelName;
        std::string name = titled(words);
        if (!source->userBitsOnly && *source->logName != '\0') name += " Time";
        name += " Data";
        out << "    [" << hex(kind) << "] = {name = " << quoted(name)
            << ", meaning = " << (source->userBitsOnly ? "\"user_bits\"" : "\"time\"") << "},\n";
    }
    out << "    [0x20] = {name = \"Status Data\", meaning = \"status\"},\n";
    for (const CommandRow& row : commandSet()) {
        if (row.reply != ReplyExpected::SenseData || timeSource(row.replyCommand) != nullptr)
            continue;
        out << "    [" << hex(row.replyCommand) << "] = {name = " << quoted(replyTitle(row.title))
            << ", meaning = " << quoted(senseMeaning(row)) << "},\n";
    }
    out << "}\n\n";

    out << "local nakBits = {\n";
    for (int bit = 0; bit < 8; ++bit)
        out << "    [" << bit << "] = " << quoted(nakBitNames(static_cast<uint8_t>(1U << bit))[0])
            << ",\n";
    out << "}\n\n";

    out << "local statusBits = {\n";
    for (int byte = 0; byte < kNamedStatusBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const std::string_view name = knownStatusBitName(byte, bit);
            if (!name.empty()) out << "    [" << byte * 8 + bit << "] = " << quoted(name) << ",\n";
        }
    out << "}\n\n";

    out << "local models = {\n";
    for (unsigned code = 0; code < 0x10000; ++code)
        if (const auto name = modelName(static_cast<uint16_t>(code)))
            out << "    [" << hex(code) << "] = " << quoted(*name) << ",\n";
    out << "}\n\n";

    out << "local speeds = {\n";
    for (unsigned data = 0; data < 256; ++data) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3gx", playSpeed(static_cast<uint8_t>(data)));
        out << "    [" << data << "] = " << quoted(text) << ",\n";
    }
    out << "}\n\n";

    // The monitor's flags, bit by bit, as its records name them.
    out << "local monitorFlags = {\n";
    for (int bit = 0; bit < 32; ++bit) {
        const auto names = monitorFlagNames(1U << bit);
        if (!names.empty()) out << "    [" << bit << "] = " << quoted(names[0]) << ",\n";
    }
    out << "}\n";
}

} // namespace
} // namespace deckhand

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: deckhand-dissector-tables TEMPLATE OUTPUT\n";
        return 64;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "deckhand-dissector-tables: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::ostringstream text;
    bool placed = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "-- @TABLES@") {
            deckhand::writeTables(text);
            placed = true;
        } else {
            text << line << '\n';
        }
    }
    if (!placed) {
        std::cerr << "deckhand-dissector-tables: " << argv[1] << " has no -- @TABLES@ line\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
        std::cerr << "deckhand-dissector-tables: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}

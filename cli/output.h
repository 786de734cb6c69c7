// SPDX-License-Identifier: MIT
// What deckhand-cli's subcommands print with: usage errors, standard output's failures, exchanges.
#pragma once

#include "cli/line_session.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::cli {

// "deckhand-cli: TEXT" on standard error.
void printUsageError(const std::string& text);

// The program's arguments as it was started, kept by main() for the reports
// that say how they were made.
void keepCommandLine(int argc, char** argv);
const std::vector<std::string>& keptCommandLine();

// Pushes standard output out; false (errno saying why) when it could not be
// written: a full disk, a closed pipe.
bool stdoutWritten();

// Says once that standard output failed (with `error`, else errno) and
// returns the exit code for it.
int reportStdoutFailure(int error = 0);

// True once reportStdoutFailure has spoken.
bool stdoutFailureReported();

// "1.234 ms", marked when over the deck's 9 ms.
std::string roundTripText(uint64_t us);

// The exchange's record with its mark, slowness and decoded details.
nlohmann::json exchangeJson(const Exchange& exchange);

// One JSON object on one line, bad UTF-8 replaced.
std::string dumped(const nlohmann::json& object);

// The exit code an exchange alone earns: 0 for a complete reply other than a
// NAK, 1 for a NAK, silence, a short reply, a failed write, a bad checksum or
// an unexpected reply, 2 for a lost line.
int exchangeExit(const Exchange& exchange);

// "line lost: PATH - why (device unplugged?)" on standard error.
void reportLoss(const LineSession& line, const Exchange& exchange);

} // namespace deckhand::cli

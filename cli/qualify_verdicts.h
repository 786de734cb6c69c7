// SPDX-License-Identifier: MIT
// qualify's verdicts: what each check's observations make of the deck, with no line in sight.
#pragma once

#include "cli/qualify.h"
#include "protocol/continuity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::cli::qualify_verdicts {

inline constexpr uint8_t kNakUndefined = 0x01;
inline constexpr uint8_t kNakChecksum = 0x04;
// Above this share of replies over the budget (the 95th percentile late) the
// deck fails; any at all warns, as a busy host may delay a reply now and then.
inline constexpr double kFailOverBudgetShare = 0.05;
// A transport change slower than this is worth a warning.
inline constexpr double kSlowTransitionMs = 1000.0;

// "answered", "undefined (NAK)", "NAK", "silent", "short reply" or "mixed: ...".
std::string commandResult(const CommandTiming& t, int undefinedNaks);
// Fills the median, 95th percentile, worst and over-budget figures from the trips.
void summarise(CommandTiming& t);

Check deviceTypeCheck(const QualifyResult& result);
// Every sense command's result; `silent` and `coreMissing` name the commands
// that never answered and the ones a controller needs that did not always.
Check senseCheck(const QualifyResult& result, const std::vector<std::string>& silent,
                 const std::vector<std::string>& coreMissing);
// The answer to a status sense of bytes 0 to 9.
Check statusLengthCheck(const Exchange& e);
// The answer to a message with a bad checksum.
Check checksumCheck(const Exchange& e);
// The answer to `sent`, a sense command no table defines.
Check undefinedCheck(const Exchange& e, const std::string& sent);
// Over the whole replies that passed their checks; not applicable without one.
Check replyBudgetCheck(const std::vector<CommandTiming>& commands);
// The first `tries` exchanges brought no good reply; `bytesHeard` came in all.
Check noDeckCheck(int tries, int64_t bytesHeard);
// Bytes after whole replies, which the flush before each command hides.
Check framingCheck(const QualifyResult& result);
// A transport change's time, or nothing when it never came.
Check transitionCheck(const char* name, const std::optional<double>& timeMs);
Check continuityCheck(const ContinuityChecker& checker, const std::string& rate,
                      double playSeconds);

} // namespace deckhand::cli::qualify_verdicts

// SPDX-License-Identifier: MIT
// qualify's verdicts: what each check's observations make of the deck, with no line in sight.
#include "cli/qualify_verdicts.h"

#include "app/exchange_record.h"
#include "protocol/format.h"

#include <algorithm>
#include <cmath>

namespace deckhand::cli {

namespace {

double ms(uint64_t us) {
    return static_cast<double>(us) / 1000.0;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

} // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Warn: return "warn";
    case Verdict::Fail: return "fail";
    case Verdict::NotApplicable: return "n/a";
    }
    return "fail";
}

bool QualifyResult::failed() const {
    return std::any_of(checks.begin(), checks.end(),
                       [](const Check& c) { return c.verdict == Verdict::Fail; });
}

double percentile(std::vector<uint64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return static_cast<double>(values[std::clamp<size_t>(rank, 1, values.size()) - 1]);
}

namespace qualify_verdicts {

std::string commandResult(const CommandTiming& t, int undefinedNaks) {
    if (t.answered == t.tries) return "answered";
    if (undefinedNaks == t.tries) return "undefined (NAK)";
    if (t.naks == t.tries) return "NAK";
    if (t.silent == t.tries) return "silent";
    if (t.shortReplies == t.tries) return outcomeWord(Outcome::ShortReply);
    if (t.badReplies == t.tries) return "bad reply";
    std::string mixed = format("mixed: %d answered, %d NAK, %d silent, %d short", t.answered,
                               t.naks, t.silent, t.shortReplies);
    if (t.badReplies > 0) mixed += format(", %d bad", t.badReplies);
    return mixed;
}

void summarise(CommandTiming& t) {
    if (t.tripsUs.empty()) return;
    t.medianMs = ms(static_cast<uint64_t>(percentile(t.tripsUs, 50)));
    t.p95Ms = ms(static_cast<uint64_t>(percentile(t.tripsUs, 95)));
    t.worstMs = ms(*std::max_element(t.tripsUs.begin(), t.tripsUs.end()));
    t.overBudget = static_cast<int>(std::count_if(t.tripsUs.begin(), t.tripsUs.end(),
                                                  [](uint64_t us) { return us > kReplyBudgetUs; }));
    t.overBudgetShare = static_cast<double>(t.overBudget) / static_cast<double>(t.tripsUs.size());
}

Check deviceTypeCheck(const QualifyResult& result) {
    return result.model.empty() ? Check{"device type", Verdict::Fail, "no device type reply"}
                                : Check{"device type", Verdict::Pass,
                                        result.model + " (code " + result.deviceCode + ")"};
}

Check senseCheck(const QualifyResult& result, const std::vector<std::string>& silent,
                 const std::vector<std::string>& coreMissing) {
    Check sense{"sense commands", Verdict::Pass, ""};
    int answered = 0;
    for (const auto& t : result.commands)
        answered += t.answered == t.tries ? 1 : 0;
    sense.reason = format("%d of %zu answered every time", answered, result.commands.size());
    if (!result.undefinedCommands.empty())
        sense.reason += "; NAKed as undefined: " + joined(result.undefinedCommands);
    if (!silent.empty()) {
        sense.verdict = Verdict::Warn;
        sense.reason += "; silent: " + joined(silent);
    }
    if (!coreMissing.empty()) {
        sense.verdict = Verdict::Fail;
        sense.reason +=
            "; not always answered, and a controller needs them: " + joined(coreMissing);
    }
    return sense;
}

Check statusLengthCheck(const Exchange& e) {
    const auto& reply = e.record.reply;
    Check check{"status length", Verdict::Pass, "all 10 status bytes asked for came back"};
    if (e.reply.outcome == ReplyOutcome::Silent) {
        check = {"status length", Verdict::Fail, "no reply to a status sense of bytes 0-9"};
    } else if (e.isNak) {
        check = {"status length", Verdict::Fail, "a status sense of bytes 0-9 was NAKed"};
    } else if (e.reply.outcome == ReplyOutcome::Short) {
        check = {"status length", Verdict::Warn,
                 format("truncated status: %d of %d bytes came", e.reply.count, e.reply.expected)};
    } else if (reply.empty() || (reply[0] & 0x0F) < 10) {
        check = {"status length", Verdict::Warn,
                 format("truncated status: %d of 10 status bytes came back",
                        reply.empty() ? 0 : reply[0] & 0x0F)};
    }
    return check;
}

Check checksumCheck(const Exchange& e) {
    Check check{"checksum error", Verdict::Pass, "NAKed with the checksum error bit"};
    if (e.reply.outcome != ReplyOutcome::Complete)
        check = {"checksum error", Verdict::Warn, "no reply to a message with a bad checksum"};
    else if (!e.isNak)
        check = {"checksum error", Verdict::Fail,
                 "a message with a bad checksum was answered as if good"};
    else if ((e.nakBits & kNakChecksum) == 0)
        check = {"checksum error", Verdict::Warn,
                 format("NAKed with bits %02x, without the checksum error bit",
                        static_cast<unsigned>(e.nakBits))};
    return check;
}

Check undefinedCheck(const Exchange& e, const std::string& sent) {
    Check check{"undefined command", Verdict::Pass, sent + " NAKed with the undefined bit"};
    if (e.reply.outcome != ReplyOutcome::Complete)
        check = {"undefined command", Verdict::Warn, "no reply to the undefined " + sent};
    else if (!e.isNak)
        check = {"undefined command", Verdict::Fail, "the undefined " + sent + " was answered"};
    else if ((e.nakBits & kNakUndefined) == 0)
        check = {"undefined command", Verdict::Warn,
                 format("%s NAKed with bits %02x, without the undefined bit", sent.c_str(),
                        static_cast<unsigned>(e.nakBits))};
    return check;
}

Check replyBudgetCheck(const std::vector<CommandTiming>& commands) {
    size_t replies = 0;
    size_t over = 0;
    const CommandTiming* worst = nullptr;
    for (const auto& t : commands) {
        replies += t.tripsUs.size();
        over += static_cast<size_t>(t.overBudget);
        if (worst == nullptr || t.worstMs > worst->worstMs) worst = &t;
    }
    Check check{"9 ms reply budget", Verdict::Pass, ""};
    if (replies == 0)
        return {check.name, Verdict::NotApplicable,
                "no reply that passed its checks came back, so there was none to time"};
    const double share =
        replies == 0 ? 0.0 : static_cast<double>(over) / static_cast<double>(replies);
    check.reason = format("%.1f%% of %zu replies over 9 ms", 100.0 * share, replies);
    if (worst != nullptr)
        check.reason += format(" (worst %.2f ms, %s)", worst->worstMs, worst->name.c_str());
    if (share > kFailOverBudgetShare)
        check.verdict = Verdict::Fail;
    else if (over > 0)
        check.verdict = Verdict::Warn;
    return check;
}

Check noDeckCheck(int tries, int64_t bytesHeard) {
    Check check{"deck answers", Verdict::Fail, ""};
    check.reason = bytesHeard == 0
                       ? format("no deck answers: the first %d commands had no reply at all", tries)
                       : format("no deck answers: the first %d commands brought %lld bytes, none "
                                "of them a reply that passed its checks",
                                tries, static_cast<long long>(bytesHeard));
    return check;
}

Check framingCheck(const QualifyResult& result) {
    Check check{"reply framing", Verdict::Pass, ""};
    if (result.goodReplies == 0)
        return {check.name, Verdict::NotApplicable, "no reply that passed its checks came back"};
    if (result.trailingBytes == 0) {
        check.reason = format("nothing followed any of %d replies", result.goodReplies);
        return check;
    }
    check.verdict = Verdict::Fail;
    check.reason = format("%lld bytes came after %d of %d replies; a controller that does not "
                          "empty its input before each command would read them as the start "
                          "of its next reply",
                          static_cast<long long>(result.trailingBytes), result.repliesWithTrailing,
                          result.goodReplies);
    return check;
}

Check transitionCheck(const char* name, const std::optional<double>& timeMs) {
    if (!timeMs) return {name, Verdict::Fail, "not reached within 10 s"};
    return {name, *timeMs > kSlowTransitionMs ? Verdict::Warn : Verdict::Pass,
            format("%.0f ms from the command to the status saying so", *timeMs)};
}

Check continuityCheck(const ContinuityChecker& checker, const std::string& rate,
                      double playSeconds) {
    Check check{"time code continuity", Verdict::Pass, ""};
    check.reason =
        format("%lld reads compared at %s fps over %.1f s of play; %lld repeats, "
               "%lld skips, %lld backward jumps",
               static_cast<long long>(checker.comparisons()), rate.c_str(), playSeconds,
               static_cast<long long>(checker.repeats()), static_cast<long long>(checker.skips()),
               static_cast<long long>(checker.backwardJumps()));
    if (checker.events() > 0)
        check.verdict = Verdict::Fail;
    else if (checker.comparisons() == 0)
        check.verdict = Verdict::Warn;
    return check;
}

} // namespace qualify_verdicts

} // namespace deckhand::cli

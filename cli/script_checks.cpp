// SPDX-License-Identifier: MIT
// Checking one expectation of a script step against the exchange it made.
#include "cli/script.h"

#include "protocol/format.h"

#include <algorithm>
#include <variant>

namespace deckhand::cli {

std::string checkExpectation(const Expectation& e, const Exchange& exchange, int fps) {
    const std::string& outcome = exchange.record.outcome;
    switch (e.kind) {
    case Expectation::Kind::Outcome:
        if (outcome == e.text) return {};
        return format("expected %s, got %s", e.text.c_str(), outcome.c_str());
    case Expectation::Kind::ReplyKind: {
        const std::string kind =
            exchange.reply.outcome == ReplyOutcome::Complete ? replyKindText(exchange) : outcome;
        if (kind == e.text) return {};
        return format("expected a %s reply, got %s", e.text.c_str(), kind.c_str());
    }
    case Expectation::Kind::NakBits: {
        if (!exchange.isNak) return format("expected nak, got %s", outcome.c_str());
        if ((exchange.nakBits & e.nakBits) == e.nakBits) return {};
        std::string want;
        for (const auto& name : nakBitNames(e.nakBits))
            want += (want.empty() ? "" : ", ") + name;
        std::string got;
        for (const auto& name : nakBitNames(exchange.nakBits))
            got += (got.empty() ? "" : ", ") + name;
        return format("expected nak with %s, got nak with %s", want.c_str(),
                      got.empty() ? "no error bits" : got.c_str());
    }
    case Expectation::Kind::StatusBit: {
        const auto* status = std::get_if<StatusReport>(&exchange.report);
        const std::string name = statusBitName(e.byte, e.bit);
        if (status == nullptr || e.byte < status->start || e.byte >= status->start + status->count)
            return format("expected status data with byte %d (%s), got %s", e.byte, name.c_str(),
                          outcome.c_str());
        const bool set =
            (status->bytes[static_cast<size_t>(e.byte - status->start)] & (1U << e.bit)) != 0;
        if (set == e.set) return {};
        return format("expected %s %s, it is %s", name.c_str(), e.set ? "set" : "clear",
                      set ? "set" : "clear");
    }
    case Expectation::Kind::Timecode: {
        const auto* time = std::get_if<TimecodeReport>(&exchange.report);
        if (time == nullptr) return format("expected time data, got %s", outcome.c_str());
        if (time->notBcd)
            return format("the deck's time code %s has digits that are not BCD",
                          time->text.c_str());
        const auto frames = timecodeFrames(time->text, fps);
        if (!frames)
            return format("the deck's time code %s is not valid at %d fps", time->text.c_str(),
                          fps);
        const int64_t day = int64_t{24} * 3600 * fps;
        int64_t off = (*frames - e.frames) % day;
        if (off < 0) off += day;
        off = std::min(off, day - off);
        if (off <= e.tolerance) return {};
        return format("expected time code within %lld frames of the expected, got %s (%lld "
                      "frames off)",
                      static_cast<long long>(e.tolerance), time->text.c_str(),
                      static_cast<long long>(off));
    }
    case Expectation::Kind::RoundTrip: {
        const double ms = static_cast<double>(exchange.record.roundTripUs) / 1000.0;
        if (exchange.reply.outcome == ReplyOutcome::Complete && ms < e.boundMs) return {};
        return format("expected a round trip under %.3f ms, got %.3f ms (%s)", e.boundMs, ms,
                      outcome.c_str());
    }
    case Expectation::Kind::Model: {
        const auto* model = std::get_if<ModelReport>(&exchange.report);
        if (model != nullptr && lowered(model->text) == lowered(e.text)) return {};
        return format("expected model %s, got %s", e.text.c_str(),
                      model != nullptr ? model->text.c_str() : outcome.c_str());
    }
    }
    return {};
}

} // namespace deckhand::cli

// SPDX-License-Identifier: MIT
// Time code continuity over the exchanges the controller runs: status replies
// say whether the deck plays at 1x, time code replies are compared, and each
// repeat, skip or backward jump is handed on as a record for the log.
#pragma once

#include "app/exchange_observer.h"
#include "protocol/continuity.h"

#include <functional>
#include <optional>

namespace deckhand {

class ContinuityWatch final : public ExchangeObserver {
public:
    // `rate`: the counting to use; nothing takes it from the deck (29.97
    // drop-frame on the drop-frame flag, 30 once a frame past 24 is seen, else 25).
    explicit ContinuityWatch(std::optional<FrameRate> rate = std::nullopt);

    // Called with a record for each event: command "Time code continuity",
    // the kind as its outcome, the event in words as its meaning.
    void onEvent(std::function<void(const ExchangeRecord&)> handler) {
        m_handler = std::move(handler);
    }
    void setRate(std::optional<FrameRate> rate);

    void exchanged(const ExchangeRecord& record) override;
    void exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) override;

    // Forgets the last read and the counts, as the log's Clear does.
    void reset();
    const ContinuityChecker& checker() const { return m_checker; }

private:
    void seen(int64_t wallClockMs, uint64_t roundTripUs, std::string_view path,
              const ReplyReading& reading, Bytes reply);

    ContinuityChecker m_checker;
    bool m_rateKnown = false;
    std::function<void(const ExchangeRecord&)> m_handler;
};

} // namespace deckhand

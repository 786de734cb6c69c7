// SPDX-License-Identifier: MIT
// Saving the exchange log as CSV or JSON Lines, whole or not at all.
#pragma once

#include "app/exchange_record.h"

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>

namespace deckhand {

enum class LogFormat { Csv, JsonLines };

// The format for a chosen file: by its extension (.csv, .jsonl, .json,
// .ndjson), else by the file dialog's chosen filter (one naming CSV), else
// JSON Lines.
LogFormat logFormatFor(const QString& path, const QString& chosenFilter = {});

// Writes the records to `path` through a temporary file beside it that is
// renamed over it only when everything was written: a failure leaves any
// file already at `path` as it was and no half-written one. Returns empty on
// success, else what went wrong in words, with the path.
QString saveExchangeLog(const std::deque<ExchangeRecord>& records, const QString& path,
                        LogFormat format);
// The same for `count` records made one at a time by `record`, so that a
// log kept in another form is never copied whole.
QString saveExchangeLog(size_t count, const std::function<ExchangeRecord(size_t)>& record,
                        const QString& path, LogFormat format);

} // namespace deckhand

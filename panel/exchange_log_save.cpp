// SPDX-License-Identifier: MIT
// Saving the exchange log through QSaveFile (a temporary file, then a rename).
#include "panel/exchange_log_save.h"

#include <QFileInfo>
#include <QSaveFile>

#include <string>

namespace deckhand {

LogFormat logFormatFor(const QString& path, const QString& chosenFilter) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv")) return LogFormat::Csv;
    if (suffix == QLatin1String("jsonl") || suffix == QLatin1String("json") ||
        suffix == QLatin1String("ndjson"))
        return LogFormat::JsonLines;
    if (chosenFilter.contains(QLatin1String("CSV"), Qt::CaseInsensitive)) return LogFormat::Csv;
    return LogFormat::JsonLines;
}

QString saveExchangeLog(const std::deque<ExchangeRecord>& records, const QString& path,
                        LogFormat format) {
    return saveExchangeLog(
        records.size(), [&records](size_t row) { return records[row]; }, path, format);
}

QString saveExchangeLog(size_t count, const std::function<ExchangeRecord(size_t)>& record,
                        const QString& path, LogFormat format) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QObject::tr("Could not save the log to %1: %2").arg(path, file.errorString());
    auto writeLine = [&file](const std::string& line) {
        return file.write(line.data(), qint64(line.size())) == qint64(line.size()) &&
               file.write("\n", 1) == 1;
    };
    bool written = format == LogFormat::Csv ? writeLine(csvHeaderFull()) : true;
    for (size_t row = 0; row < count && written; ++row) {
        const ExchangeRecord kept = record(row);
        written = writeLine(format == LogFormat::Csv ? csvLineFull(kept) : jsonLine(kept));
    }
    if (!written) {
        const QString why = file.errorString();
        file.cancelWriting();
        return QObject::tr("Could not save the log to %1: %2").arg(path, why);
    }
    if (!file.commit())
        return QObject::tr("Could not save the log to %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace deckhand

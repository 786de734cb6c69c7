// SPDX-License-Identifier: MIT
// Saving the exchange log through OutputFile (a temporary file, then a rename).
#include "panel/exchange_log_save.h"

#include "app/output_file.h"

#include <QFileInfo>

#include <cstring>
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
    // The one writer of the programs' files: a link at the path is replaced,
    // never written through, as QSaveFile would.
    OutputFile file;
    const auto failure = [&path, &file] {
        return QObject::tr("Could not save the log to %1: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(file.errorNumber())));
    };
    if (!file.open(path.toLocal8Bit().toStdString())) return failure();
    // Written a block at a time, not a system call per row.
    constexpr size_t kBlock = size_t{64} * 1024;
    std::string text;
    auto writeLine = [&file, &text](const std::string& line) {
        text += line;
        text += '\n';
        if (text.size() < kBlock) return true;
        const bool ok = file.write(text);
        text.clear();
        return ok;
    };
    bool written = format == LogFormat::Csv ? writeLine(csvHeaderFull()) : true;
    for (size_t row = 0; row < count && written; ++row) {
        const ExchangeRecord kept = record(row);
        written = writeLine(format == LogFormat::Csv ? csvLineFull(kept) : jsonLine(kept));
    }
    if (!written || !file.write(text) || !file.commit()) return failure();
    return {};
}

} // namespace deckhand

// SPDX-License-Identifier: MIT
// The options under their QSettings keys.
#include "panel/options.h"

#include "app/poll_period.h"

#include <QSettings>

namespace deckhand {

namespace {

const char* const kShowPollRows = "log/showPollRows";
const char* const kReleaseInBackground = "line/releaseInBackground";
const char* const kPollPeriod = "poll/period";
const char* const kGeometry = "window/geometry";
const char* const kState = "window/state";

} // namespace

Options loadOptions(QSettings& settings) {
    const Options defaults;
    Options options;
    options.showPollRows =
        settings.value(QLatin1String(kShowPollRows), defaults.showPollRows).toBool();
    options.releaseInBackground =
        settings.value(QLatin1String(kReleaseInBackground), defaults.releaseInBackground).toBool();
    // A key this version does not know is the standard period.
    const QString period = settings.value(QLatin1String(kPollPeriod)).toString();
    options.pollPeriod = std::string(pollPeriodChoice(period.toStdString()).key);
    return options;
}

void saveOptions(QSettings& settings, const Options& options) {
    settings.setValue(QLatin1String(kShowPollRows), options.showPollRows);
    settings.setValue(QLatin1String(kReleaseInBackground), options.releaseInBackground);
    settings.setValue(QLatin1String(kPollPeriod), QString::fromStdString(options.pollPeriod));
}

SavedLayout loadLayout(QSettings& settings) {
    return {settings.value(QLatin1String(kGeometry)).toByteArray(),
            settings.value(QLatin1String(kState)).toByteArray()};
}

void saveLayout(QSettings& settings, const SavedLayout& layout) {
    settings.setValue(QLatin1String(kGeometry), layout.geometry);
    settings.setValue(QLatin1String(kState), layout.state);
}

void forgetLayout(QSettings& settings) {
    settings.remove(QLatin1String(kGeometry));
    settings.remove(QLatin1String(kState));
}

} // namespace deckhand

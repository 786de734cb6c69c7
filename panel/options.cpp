// SPDX-License-Identifier: MIT
// The options under their QSettings keys.
#include "panel/options.h"

#include <QSettings>

namespace deckhand {

namespace {

const char* const kShowPollRows = "log/showPollRows";
const char* const kReleaseInBackground = "line/releaseInBackground";

} // namespace

Options loadOptions(QSettings& settings) {
    const Options defaults;
    Options options;
    options.showPollRows =
        settings.value(QLatin1String(kShowPollRows), defaults.showPollRows).toBool();
    options.releaseInBackground =
        settings.value(QLatin1String(kReleaseInBackground), defaults.releaseInBackground).toBool();
    return options;
}

void saveOptions(QSettings& settings, const Options& options) {
    settings.setValue(QLatin1String(kShowPollRows), options.showPollRows);
    settings.setValue(QLatin1String(kReleaseInBackground), options.releaseInBackground);
}

} // namespace deckhand

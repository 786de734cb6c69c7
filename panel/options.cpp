// SPDX-License-Identifier: MIT
// The options under their QSettings keys.
#include "panel/options.h"

#include "app/poll_period.h"

#include <QCoreApplication>
#include <QSettings>

namespace deckhand {

namespace {

const char* const kShowPollRows = "log/showPollRows";
const char* const kReleaseInBackground = "line/releaseInBackground";
const char* const kPollPeriod = "poll/period";
const char* const kConfirmRecordEject = "options/confirmRecordEject";
const char* const kGeometry = "window/geometry";
const char* const kState = "window/state";

QSettings makeStore(const QString& organisation, const QString& application) {
    return QSettings(QSettings::defaultFormat(), QSettings::UserScope, organisation, application);
}

// Where Confirm Record and Eject was kept before it joined the other options.
QSettings openEarlierGuardStore() {
    return makeStore(QStringLiteral("Deckhand"), QStringLiteral("deckhand"));
}

bool loadConfirmRecordEject(const QSettings& settings) {
    const QLatin1String key(kConfirmRecordEject);
    if (settings.contains(key)) return settings.value(key).toBool();
    return openEarlierGuardStore().value(key, false).toBool();
}

} // namespace

QSettings openSettings() {
    // The names QSettings' default constructor takes.
    const QString organisation = QCoreApplication::organizationName().isEmpty()
                                     ? QCoreApplication::organizationDomain()
                                     : QCoreApplication::organizationName();
    return makeStore(organisation, QCoreApplication::applicationName());
}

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
    options.confirmRecordEject = loadConfirmRecordEject(settings);
    return options;
}

void saveOptions(QSettings& settings, const Options& options) {
    settings.setValue(QLatin1String(kShowPollRows), options.showPollRows);
    settings.setValue(QLatin1String(kReleaseInBackground), options.releaseInBackground);
    settings.setValue(QLatin1String(kPollPeriod), QString::fromStdString(options.pollPeriod));
    settings.setValue(QLatin1String(kConfirmRecordEject), options.confirmRecordEject);
}

SavedLayout loadLayout(QSettings& settings) {
    return {settings.value(QLatin1String(kGeometry)).toByteArray(),
            settings.value(QLatin1String(kState)).toByteArray()};
}

void saveLayout(QSettings& settings, const SavedLayout& layout) {
    settings.setValue(QLatin1String(kGeometry), layout.geometry);
    settings.setValue(QLatin1String(kState), layout.state);
}

} // namespace deckhand

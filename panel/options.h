// SPDX-License-Identifier: MIT
// The operator's options and the window's layout, kept with QSettings in the
// one store Deckhand keeps; the defaults are how Deckhand has always behaved.
#pragma once

#include <QByteArray>
#include <QSettings>

#include <string>

namespace deckhand {

// The settings store, made here and nowhere else: the application's own, as a
// default QSettings finds it.
QSettings openSettings();

struct Options {
    bool showPollRows = true;        // the exchange log lists poll steps
    bool releaseInBackground = true; // close the port while another application is active
    // The poll period's key among kPollPeriodChoices (app/poll_period.h).
    std::string pollPeriod = "standard";
    // Record and Eject are sent only once the operator says yes.
    bool confirmRecordEject = false;

    bool operator==(const Options&) const = default;
};

// Confirm Record and Eject was once kept in a store of its own; until it is
// saved again it is read from there.
Options loadOptions(QSettings& settings);
void saveOptions(QSettings& settings, const Options& options);

// The window's geometry and its docks' arrangement as Qt saves them
// (saveGeometry, saveState); empty when none was kept.
struct SavedLayout {
    QByteArray geometry;
    QByteArray state;
};

SavedLayout loadLayout(QSettings& settings);
void saveLayout(QSettings& settings, const SavedLayout& layout);

} // namespace deckhand

// SPDX-License-Identifier: MIT
// The operator's options, kept with QSettings; the defaults are how Deckhand
// has always behaved.
#pragma once

#include <QByteArray>

#include <string>

class QSettings;

namespace deckhand {

struct Options {
    bool showPollRows = true;        // the exchange log lists poll steps
    bool releaseInBackground = true; // close the port while another application is active
    // The poll period's key among kPollPeriodChoices (app/poll_period.h).
    std::string pollPeriod = "standard";
};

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
// The first layout again at the next start.
void forgetLayout(QSettings& settings);

} // namespace deckhand

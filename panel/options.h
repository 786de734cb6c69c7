// SPDX-License-Identifier: MIT
// The operator's options, kept with QSettings; the defaults are how Deckhand
// has always behaved.
#pragma once

class QSettings;

namespace deckhand {

struct Options {
    bool showPollRows = true;        // the exchange log lists poll steps
    bool releaseInBackground = true; // close the port while another application is active
};

Options loadOptions(QSettings& settings);
void saveOptions(QSettings& settings, const Options& options);

} // namespace deckhand

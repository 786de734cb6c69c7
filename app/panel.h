// SPDX-License-Identifier: MIT
// The operator panel as the controller sees it: what it shows and enables.
// A front end (the Qt window, a test's fake) implements this one class and
// calls the controller's typed actions back.
#pragma once

#include "protocol/catalogue.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace deckhand {

// What a port pop-up item shows beside its title.
struct PortItemDetail {
    // The device's whole name, shown in place of a title that came out empty
    // so that the item can still be told from the others.
    std::string deviceName;
    // The full device path and what is known of the adapter, one per line.
    std::string toolTip;
};

// The panel's text fields.
enum class PanelText {
    Xmit,       // bytes sent
    Receive,    // bytes received, with their mark
    RoundTrip,  // round-trip time
    PortStatus, // the deck's model, or what went wrong with the line
    Timecode,   // the large time code
    // Where the shown time code came from (LTC, VITC, timer-1, timer-2,
    // user bits, ...); empty until a time reply sets it.
    TimecodeSource,
};

class Panel {
public:
    virtual ~Panel() = default;
    virtual void requestRedraw() = 0;
    // Make the transport buttons' on state visibly lit (not merely pressed).
    virtual void showTransportAsLamps() = 0;
    virtual void setText(PanelText field, const std::string& text) = 0;
    virtual void setLamp(Transport button, bool on) = 0;
    // The command pop-up, the four transport buttons and the auto-status switch.
    virtual void setCommandControlsEnabled(bool enabled) = 0;
    // The port pop-up and the open/close button.
    virtual void setPortControlsEnabled(bool enabled) = 0;
    virtual void setOpenButtonTitle(const std::string& title) = 0;
    // Replaces the port pop-up's items; item i carries port index i. `selected`
    // is the item to select, or -1 for none.
    virtual void showPorts(const std::vector<std::string>& titles, int selected) = 0;
    // Follows showPorts with one entry per item, in the same order. A front
    // end without tooltips may leave it as it is.
    virtual void describePorts(const std::vector<PortItemDetail>& /*details*/) {}
    virtual void setAutoStatus(bool on) = 0;
    // A message about the line as a whole, such as its device going away,
    // shown apart from the fields (a status bar); empty clears it.
    virtual void showLineStatus(const std::string& text) = 0;
    // The line's state beside that message: an open line with its settings,
    // why the last open failed, or that no port was found; empty clears it.
    // A panel without room for it may leave it out.
    virtual void showLineState(const std::string& text) { static_cast<void>(text); }
    // The poll period in use, shown while polling; empty when polling stops.
    // A panel without room for it may leave it out.
    virtual void showPollPeriod(const std::string& text) { static_cast<void>(text); }
    // The deck's status bytes from byte 0 on, as the controller keeps them
    // from right status replies for the log; all clear once the line has
    // closed. A panel without a status display may leave it out.
    virtual void showDeckStatus(std::span<const uint8_t> status) { static_cast<void>(status); }
};

} // namespace deckhand

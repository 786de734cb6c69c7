// SPDX-License-Identifier: MIT
// The operator panel over the window's Qt widgets.
#include "panel/qt_panel.h"

#include "panel/lamp_button.h"
#include "panel/status_bits_view.h"
#include "panel/status_line.h"
#include "ui_deckhand_window.h"

#include <QLabel>

namespace deckhand {

QtPanel::QtPanel(Ui::DeckhandWindow& ui, QWidget* mainWindow)
    : window(mainWindow), serialPortsPopup(ui.serialPortsPopup), portOpenButton(ui.portOpenButton),
      xmtStatus(ui.xmtStatus), rcvStatus(ui.rcvStatus), roundTripTime(ui.roundTripTime),
      portStatus(ui.portStatus), tcStatus(ui.tcStatus), commandPopup(ui.commandPopup),
      stopButton(ui.stopButton), playButton(ui.playButton), rewindButton(ui.rewindButton),
      fastfwdButton(ui.fastfwdButton), autoStatusButton(ui.autoStatusButton) {}

QtTextField* QtPanel::field(PanelText which) {
    switch (which) {
    case PanelText::Xmit: return &xmtStatus;
    case PanelText::Receive: return &rcvStatus;
    case PanelText::RoundTrip: return &roundTripTime;
    case PanelText::PortStatus: return &portStatus;
    case PanelText::Timecode: return &tcStatus;
    case PanelText::TimecodeSource: break;
    }
    return nullptr;
}

QtTransportButton* QtPanel::transport(Transport button) {
    switch (button) {
    case Transport::Stop: return &stopButton;
    case Transport::Play: return &playButton;
    case Transport::Rewind: return &rewindButton;
    case Transport::FastFwd: return &fastfwdButton;
    case Transport::None: break;
    }
    return nullptr;
}

void QtPanel::requestRedraw() {
    window.requestRedraw();
}

void QtPanel::showTransportAsLamps() {
    for (QtTransportButton* button : {&stopButton, &playButton, &rewindButton, &fastfwdButton})
        button->showStateAsLamp();
}

void QtPanel::setText(PanelText which, const std::string& text) {
    if (which == PanelText::TimecodeSource) {
        if (tcSource != nullptr) {
            // A label's accessible name is what it is; its description
            // carries what it says, for screen readers and tests alike.
            const QString source = QString::fromStdString(text);
            tcSource->setText(source);
            tcSource->setAccessibleDescription(source);
        }
        return;
    }
    if (QtTextField* f = field(which)) f->setText(text);
}

void QtPanel::setLamp(Transport button, bool on) {
    if (QtTransportButton* b = transport(button)) b->setState(on ? 1 : 0);
}

void QtPanel::setCommandControlsEnabled(bool enabled) {
    m_commandsWanted = enabled;
    enableCommands(enabled && !m_writesLocked);
    if (!enabled && statusBits != nullptr) statusBits->clear();
}

void QtPanel::enableCommands(bool enabled) {
    for (QtControl* control :
         std::initializer_list<QtControl*>{&commandPopup, &stopButton, &playButton, &rewindButton,
                                           &fastfwdButton, &autoStatusButton})
        control->setEnabled(enabled);
    if (sendPanel != nullptr) sendPanel->setEnabled(enabled);
}

void QtPanel::setPortControlsEnabled(bool enabled) {
    m_portsWanted = enabled;
    enablePorts(enabled && !m_writesLocked);
}

void QtPanel::enablePorts(bool enabled) {
    serialPortsPopup.setEnabled(enabled);
    portOpenButton.setEnabled(enabled);
}

void QtPanel::lockWrites(bool locked) {
    m_writesLocked = locked;
    enableCommands(m_commandsWanted && !locked);
    enablePorts(m_portsWanted && !locked);
}

void QtPanel::setOpenButtonTitle(const std::string& title) {
    portOpenButton.setTitle(title);
}

void QtPanel::showPorts(const std::vector<std::string>& titles, int selected) {
    serialPortsPopup.removeAllItems();
    for (size_t i = 0; i < titles.size(); ++i) {
        serialPortsPopup.addItem(titles[i]);
        serialPortsPopup.setLastItemTag(static_cast<int>(i));
    }
    if (!titles.empty()) serialPortsPopup.selectItem(selected);
}

void QtPanel::describePorts(const std::vector<PortItemDetail>& details) {
    for (size_t i = 0; i < details.size(); ++i)
        serialPortsPopup.describeItem(static_cast<int>(i), details[i].deviceName,
                                      details[i].toolTip);
}

void QtPanel::setAutoStatus(bool on) {
    autoStatusButton.setIntValue(on ? 1 : 0);
}

void QtPanel::showLineStatus(const std::string& text) {
    window.showStatus(text);
}

} // namespace deckhand

namespace deckhand {

void QtPanel::showLineState(const std::string& text) {
    window.showState(text);
}

} // namespace deckhand

namespace deckhand {

void QtPanel::showPollPeriod(const std::string& text) {
    if (statusLine != nullptr) statusLine->showPollPeriod(QString::fromStdString(text));
}

} // namespace deckhand

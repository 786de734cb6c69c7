// SPDX-License-Identifier: MIT
// The operator panel over the window's Qt widgets: what the controller shows
// and enables, and what the window reads back when the operator acts.
#pragma once

#include "app/panel.h"
#include "panel/qt_controls.h"

class QLabel;
class QWidget;

namespace Ui {
class DeckhandWindow;
}

namespace deckhand {

class StatusBitsView;
class StatusLine;

class QtPanel final : public Panel {
public:
    QtPanel(Ui::DeckhandWindow& ui, QWidget* window);

    void requestRedraw() override;
    void showTransportAsLamps() override;
    void setText(PanelText field, const std::string& text) override;
    void setLamp(Transport button, bool on) override;
    void setCommandControlsEnabled(bool enabled) override;
    void setPortControlsEnabled(bool enabled) override;
    void setOpenButtonTitle(const std::string& title) override;
    void showPorts(const std::vector<std::string>& titles, int selected) override;
    void describePorts(const std::vector<PortItemDetail>& details) override;
    void setAutoStatus(bool on) override;
    void showLineStatus(const std::string& text) override;
    void showLineState(const std::string& text) override;
    void showPollPeriod(const std::string& text) override;

    // While a line is watched nothing that writes may be used: the controls
    // the controller enables stay off until unlocked, when what it last
    // asked for is put back. The status grid is left as it is.
    void lockWrites(bool locked);
    bool writesLocked() const { return m_writesLocked; }

    QtWindow window;
    QtPopUpButton serialPortsPopup;
    QtPushButton portOpenButton;
    QtTextField xmtStatus;
    QtTextField rcvStatus;
    QtTextField roundTripTime;
    QtTextField portStatus;
    QtTextField tcStatus;
    QtPopUpButton commandPopup;
    QtTransportButton stopButton;
    QtTransportButton playButton;
    QtTransportButton rewindButton;
    QtTransportButton fastfwdButton;
    QtCheckBox autoStatusButton;
    // Set by the window after it builds them: the label beside the time
    // code naming its source, and the send panel (enabled with the commands).
    QLabel* tcSource = nullptr;
    QWidget* sendPanel = nullptr;
    // Set by the window: the deck status grid. The controller disables the
    // commands as the line closes, when it also forgets the deck's status;
    // the grid then shows every bit clear.
    StatusBitsView* statusBits = nullptr;
    // Set by the window: its status bar, which shows the poll period.
    StatusLine* statusLine = nullptr;

private:
    QtTextField* field(PanelText which);
    void enableCommands(bool enabled);
    void enablePorts(bool enabled);
    QtTransportButton* transport(Transport button);

    bool m_writesLocked = false;
    bool m_commandsWanted = false;
    bool m_portsWanted = false;
};

} // namespace deckhand

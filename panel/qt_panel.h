// SPDX-License-Identifier: MIT
// The operator panel over the window's Qt widgets: what the controller shows
// and enables, and what the window reads back when the operator acts.
#pragma once

#include "app/panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

namespace deckhand {

class LampButton;
class StatusBitsView;
class StatusLine;

// The widgets the panel writes; the window owns them. The items of the two
// pop-ups carry their tags (port or command index) in their user data.
struct PanelWidgets {
    QMainWindow* window = nullptr;
    QComboBox* serialPortsPopup = nullptr;
    QPushButton* portOpenButton = nullptr;
    QLineEdit* xmtStatus = nullptr;
    QLineEdit* rcvStatus = nullptr;
    QLineEdit* roundTripTime = nullptr;
    QLineEdit* portStatus = nullptr;
    QLineEdit* tcStatus = nullptr;
    QComboBox* commandPopup = nullptr;
    LampButton* stopButton = nullptr;
    LampButton* playButton = nullptr;
    LampButton* rewindButton = nullptr;
    LampButton* fastfwdButton = nullptr;
    QCheckBox* autoStatusButton = nullptr;
    // Those the window builds after the panel; each may stay unset.
    // The label beside the time code naming its source.
    QLabel* tcSource = nullptr;
    // The send panel, enabled with the commands.
    QWidget* sendPanel = nullptr;
    // The deck status grid, showing the status the controller keeps: every
    // bit clear once the line has closed.
    StatusBitsView* statusBits = nullptr;
    // The status bar, which shows the poll period.
    StatusLine* statusLine = nullptr;
};

class QtPanel final : public Panel {
public:
    explicit QtPanel(const PanelWidgets& widgets) : m_widgets(widgets) {}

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
    // In the window's status bar; empty clears it.
    void showLineStatus(const std::string& text) override;
    // In a label at the status bar's right end (named "lineState", made when
    // first needed), apart from the message; empty clears it.
    void showLineState(const std::string& text) override;
    void showPollPeriod(const std::string& text) override;
    void showDeckStatus(std::span<const uint8_t> status) override;

    // While a line is watched nothing that writes may be used: the controls
    // the controller enables stay off until unlocked, when what it last
    // asked for is put back. The status grid is left as it is.
    void lockWrites(bool locked);

    // What the operator picked: the selected item's tag, -1 when nothing is
    // selected (an item that was never tagged reads 0, as a fresh one does).
    int selectedPort() const;
    int selectedCommand() const;
    void selectPort(int item);
    bool autoStatusTicked() const;

    PanelWidgets& widgets() { return m_widgets; }

private:
    QLineEdit* field(PanelText which) const;
    LampButton* transport(Transport button) const;
    void enableCommands(bool enabled);
    void enablePorts(bool enabled);

    PanelWidgets m_widgets;
    QLabel* m_lineState = nullptr;
    bool m_writesLocked = false;
    bool m_commandsWanted = false;
    bool m_portsWanted = false;
};

} // namespace deckhand

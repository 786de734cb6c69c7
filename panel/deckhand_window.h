// The main window: built from deckhand_window.ui, it hands its controls to the
// controller and routes every control's action to it.
#pragma once

#include "app/controls.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class QAction;

namespace Ui {
class DeckhandWindow;
}

namespace deckhand {

class SerialController;
class QtCheckBox;
class QtPopUpButton;
class QtPushButton;
class QtTextField;
class QtTransportButton;
class QtWindow;

class DeckhandWindow : public QMainWindow {
    Q_OBJECT

public:
    // Connects the controls to `controller` and runs its awakeFromNib.
    explicit DeckhandWindow(SerialController& controller, QWidget* parent = nullptr);
    ~DeckhandWindow() override;

    // The controls as the controller sees them.
    const PanelControls& controls() const { return m_controls; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillCommandPopup();
    void connectActions();
    void styleFields();
    void validateMenu();

    SerialController& m_controller;
    std::unique_ptr<Ui::DeckhandWindow> m_ui;
    std::unique_ptr<QtWindow> m_window;
    std::unique_ptr<QtPopUpButton> m_serialPortsPopup;
    std::unique_ptr<QtPushButton> m_portOpenButton;
    std::unique_ptr<QtTextField> m_xmtStatus;
    std::unique_ptr<QtTextField> m_rcvStatus;
    std::unique_ptr<QtTextField> m_roundTripTime;
    std::unique_ptr<QtTextField> m_portStatus;
    std::unique_ptr<QtTextField> m_tcStatus;
    std::unique_ptr<QtPopUpButton> m_commandPopup;
    std::unique_ptr<QtTransportButton> m_stopButton;
    std::unique_ptr<QtTransportButton> m_playButton;
    std::unique_ptr<QtTransportButton> m_rewindButton;
    std::unique_ptr<QtTransportButton> m_fastfwdButton;
    std::unique_ptr<QtCheckBox> m_autoStatusButton;
    PanelControls m_controls;
    // Menu items that act on the controller; it decides whether they are enabled.
    std::vector<QAction*> m_controllerActions;
};

} // namespace deckhand

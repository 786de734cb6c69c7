// SPDX-License-Identifier: MIT
// The main window: built from deckhand_window.ui, it hands its panel to the
// controller and routes every control's action to it.
#pragma once

#include "panel/qt_panel.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class QAction;

namespace Ui {
class DeckhandWindow;
}

namespace deckhand {

class PortMonitor;
class PortWatch;
class SerialController;

class DeckhandWindow : public QMainWindow {
    Q_OBJECT

public:
    // Connects the panel to `controller` and runs its awakeFromNib.
    explicit DeckhandWindow(SerialController& controller, QWidget* parent = nullptr);
    ~DeckhandWindow() override;

    // The panel as the controller sees it, with its widget adapters.
    QtPanel& panel() { return *m_panel; }

    // Follows `monitor`'s news of ports coming and going; it must outlive the
    // window. Without it the port list changes on File > Rescan Ports only.
    void watchPorts(PortMonitor& monitor);

    // Help > About: version, licence and the project's address.
    static QString aboutText();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillCommandPopup();
    void connectActions();
    void styleFields();
    void validateMenu();
    void showAbout();
    // File > Add Network Port…: the dialog, then the port added and chosen.
    void addNetworkPortAction();

    SerialController& m_controller;
    std::unique_ptr<Ui::DeckhandWindow> m_ui;
    std::unique_ptr<QtPanel> m_panel;
    // Menu items that act on the controller; it decides whether they are enabled.
    std::vector<QAction*> m_controllerActions;
    std::unique_ptr<PortWatch> m_portWatch;
};

} // namespace deckhand

// SPDX-License-Identifier: MIT
// The main window: built from deckhand_window.ui, it hands its panel to the
// controller and routes every control's action to it.
#pragma once

#include "panel/exchange_log_pane.h"
#include "panel/options.h"
#include "panel/qt_panel.h"
#include "panel/status_bits_view.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QDockWidget;
class QScreen;

namespace Ui {
class DeckhandWindow;
}

namespace deckhand {

class LineDiagnosis;
class LineWatch;
class ReplayRun;
class PortMonitor;
class PortWatch;
class SendPanel;
class SerialController;

class DeckhandWindow : public QMainWindow {
    Q_OBJECT

public:
    // Connects the panel to `controller` and runs its start.
    explicit DeckhandWindow(SerialController& controller, QWidget* parent = nullptr);
    ~DeckhandWindow() override;

    // The panel as the controller sees it, over the window's widgets.
    QtPanel& panel() { return *m_panel; }

    // Follows `monitor`'s news of ports coming and going; it must outlive the
    // window. Without it the port list changes on File > Rescan Ports only.
    void watchPorts(PortMonitor& monitor);

    // Help > About: version, licence and the project's address.
    static QString aboutText();

    // File > Watch a Line…: the tap ports watched, nothing sent meanwhile.
    LineWatch& lineWatch() { return *m_lineWatch; }
    ReplayRun& replayRun() { return *m_replay; }
    // Tools > Diagnose Line…: the doctor's battery on a chosen port.
    LineDiagnosis& lineDiagnosis() { return *m_diagnosis; }

    // The send panel, beside the existing controls.
    SendPanel* sendPanel() const { return m_sendPanel; }
    // Options > Confirm Record and Eject, kept in the settings; off unless set.
    bool confirmsRecordAndEject() const;
    // What asks the operator (a yes/no box unless a test puts another).
    void setConfirmation(std::function<bool(const QString& command)> confirm) {
        m_confirm = std::move(confirm);
    }
    // The exchange log and the deck's status bits, each in a dock of its own.
    ExchangeLogPane& exchangeLog() { return *m_exchangeLog; }
    StatusBitsView& statusBits() { return *m_statusBits; }
    QDockWidget* exchangeLogDock() const { return m_exchangeLogDock; }
    QDockWidget* statusBitsDock() const { return m_statusBitsDock; }
    // File > Save Log...: asks for a file, saves, and says so when that failed.
    void saveLog();

    // The Options menu's choices, kept with QSettings as they change.
    const Options& options() const { return m_options; }
    void setOptions(const Options& options);

    // Takes the geometry and dock arrangement kept at the last quit, kept
    // inside the screen, and keeps them again at every close from now on.
    // The program does this; a window made without it starts in the first
    // layout and keeps nothing.
    void rememberLayout();
    // View > Reset Layout: the first size, centred, and the docks where they
    // first were.
    void resetLayout();
    // The docks at their first sizes for the window's present size.
    void sizeDocks();

    // Where a dock goes in the first layout: an area, and optionally the dock
    // already placed that it is split from (below or beside it). Docks are
    // placed in the order they were added; Reset Layout places them again.
    struct DockPlace {
        enum class Side { Below, Beside, Tabbed };
        Qt::DockWidgetArea area = Qt::BottomDockWidgetArea;
        QDockWidget* nextTo = nullptr;
        Side side = Side::Below;
    };
    void addDock(QDockWidget* dock, DockPlace place);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The window proper (deckhand_window.cpp).
    void fillCommandPopup();
    void styleFields();
    // The time code's source, a small label inside the time code field.
    void buildTimecodeSource();
    void connectActions();
    // False when the operator declines a guarded command (Record, Eject).
    bool allowSend(std::span<const uint8_t> message);

    // The menus (window_menus.cpp).
    // File > Add Network Port…: the dialog, then the port added and chosen.
    void addNetworkPortAction();
    void addSaveLogItem();
    void validateMenu();
    void showAbout();
    // The Options menu, its items checked as the settings say; each choice
    // is kept at once.
    void buildOptionsMenu();
    // Options > Poll Period: one checkable item per choice, in `options`.
    void buildPollPeriodMenu(QMenu& options);
    // Shows `options`, uses them and keeps them in the settings.
    void keepOptions(const Options& options);
    void buildViewMenu();
    // Tools: Diagnose Line….
    void buildToolsMenu();

    // The docks and the layout (window_docks.cpp).
    void buildSendPanel();
    void placeExchangeViews();
    // The first size: what the layout asks for, at least 90% of the
    // screen's free area and never more than all of it, centred.
    void fitScreen();
    // Moves and shrinks the window as needed to lie inside its screen.
    void keepOnScreen();
    // The screen's free area that the window itself may take.
    QRect roomOn(const QScreen& screen) const;
    // Every dock where the first layout puts it, shown, at its first size.
    void placeDocks();
    void placeDock(QDockWidget* dock, const DockPlace& place);
    // At a close, where rememberLayout was called.
    void keepLayout();

    SerialController& m_controller;
    std::unique_ptr<Ui::DeckhandWindow> m_ui;
    std::unique_ptr<QtPanel> m_panel;
    // Menu items that act on the controller; it decides whether they are enabled.
    std::vector<QAction*> m_controllerActions;
    std::unique_ptr<PortWatch> m_portWatch;
    std::unique_ptr<LineWatch> m_lineWatch;
    std::unique_ptr<ReplayRun> m_replay;
    std::unique_ptr<LineDiagnosis> m_diagnosis;
    SendPanel* m_sendPanel = nullptr;
    QLabel* m_tcSource = nullptr;
    QAction* m_confirmRecordEject = nullptr;
    std::function<bool(const QString&)> m_confirm;
    ExchangeLogPane* m_exchangeLog = nullptr;
    StatusBitsView* m_statusBits = nullptr;
    QDockWidget* m_exchangeLogDock = nullptr;
    QDockWidget* m_statusBitsDock = nullptr;
    QDockWidget* m_timingDock = nullptr;
    // The controller's exchanges and a watched line's, each to its views.
    ExchangeFanout m_exchangeViews;
    ExchangeFanout m_watchedViews;
    Options m_options;
    QAction* m_showPollRows = nullptr;
    QAction* m_releaseInBackground = nullptr;
    QActionGroup* m_pollPeriods = nullptr; // Options > Poll Period, one action per choice
    QDockWidget* m_sendDock = nullptr;
    std::vector<std::pair<QDockWidget*, DockPlace>> m_docks;
    bool m_keepsLayout = false;
    bool m_restoredGeometry = false;
    bool m_restoredState = false;
    bool m_shownBefore = false;
};

} // namespace deckhand

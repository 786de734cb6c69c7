// SPDX-License-Identifier: MIT
// Ports coming and going, in the window: File > Rescan Ports (F5), and the
// port monitor's descriptor watched in the Qt event loop.
#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSocketNotifier;

namespace deckhand {

class PortMonitor;
class SerialController;

class PortWatch final : public QObject {
    Q_OBJECT

public:
    // Adds Rescan Ports to `fileMenu` right after `after` (at its top when
    // `after` is not in it).
    PortWatch(SerialController& controller, QMenu* fileMenu, QAction* after,
              QObject* parent = nullptr);
    ~PortWatch() override;
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Hands what `monitor` reports to the controller whenever its descriptor
    // is readable. `monitor` must outlive this; a second call replaces the
    // first.
    void watch(PortMonitor& monitor);

    QAction* rescanAction() const { return m_rescan; }

private:
    void monitorReadable();

    SerialController& m_controller;
    QAction* m_rescan;
    PortMonitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace deckhand

// SPDX-License-Identifier: MIT
// The Rescan Ports item and the port monitor in the event loop.
#include "panel/port_watch.h"

#include "app/serial_controller.h"
#include "serial/port_monitor.h"

#include <QAction>
#include <QMenu>
#include <QSocketNotifier>

namespace deckhand {

PortWatch::PortWatch(SerialController& controller, QMenu* fileMenu, QAction* after, QObject* parent)
    // The menu owns the item, so that it is found among the window's own.
    : QObject(parent), m_controller(controller),
      m_rescan(new QAction(tr("&Rescan Ports"), fileMenu)) {
    m_rescan->setObjectName(QStringLiteral("actionRescanPorts"));
    m_rescan->setShortcut(QKeySequence(Qt::Key_F5));
    // The shortcut works wherever the focus is in the window, as the menu's
    // other shortcuts do.
    m_rescan->setShortcutContext(Qt::WindowShortcut);
    const QList<QAction*> items = fileMenu->actions();
    const qsizetype at = items.indexOf(after);
    QAction* before = at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr;
    if (at < 0 && !items.isEmpty()) before = items.front();
    fileMenu->insertAction(before, m_rescan);
    connect(m_rescan, &QAction::triggered, this, [this] { m_controller.rescanPorts(); });
}

PortWatch::~PortWatch() = default;

void PortWatch::watch(PortMonitor& monitor) {
    m_notifier.reset();
    m_monitor = &monitor;
    m_notifier = std::make_unique<QSocketNotifier>(monitor.fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PortWatch::monitorReadable);
}

void PortWatch::monitorReadable() {
    // Everything waiting is taken, so the descriptor is quiet again until the
    // next change; a change with no node in it changes nothing.
    m_controller.portsChanged(m_monitor->receive());
}

} // namespace deckhand

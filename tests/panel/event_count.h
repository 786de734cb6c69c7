// SPDX-License-Identifier: MIT
// Counts the events of one type a widget receives (paints, layout requests).
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace deckhand::test {

class EventCount final : public QObject {
public:
    EventCount(QWidget* widget, QEvent::Type type) : m_type(type) {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

} // namespace deckhand::test

// SPDX-License-Identifier: MIT
// A word-wrapped label whose new text lays out only itself.
#include "panel/fitted_strip.h"

#include <QEvent>
#include <QLabel>

namespace deckhand {

FittedStrip::FittedStrip(QLabel* label, QWidget* parent) : QWidget(parent), m_label(label) {
    m_label->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(m_label->sizeHint().height());
}

QSize FittedStrip::sizeHint() const {
    return {m_label->sizeHint().width(), height()};
}

QSize FittedStrip::minimumSizeHint() const {
    return {m_label->minimumSizeHint().width(), height()};
}

bool FittedStrip::event(QEvent* event) {
    // A label with no layout around it asks its parent to lay out again when
    // its text changes.
    if (event->type() == QEvent::LayoutRequest) fit();
    return QWidget::event(event);
}

void FittedStrip::resizeEvent(QResizeEvent* event) {
    m_label->setGeometry(rect());
    fit();
    QWidget::resizeEvent(event);
}

void FittedStrip::fit() {
    int needed = m_label->heightForWidth(width());
    if (needed < 0) needed = m_label->sizeHint().height();
    if (needed != height()) setFixedHeight(needed);
}

} // namespace deckhand

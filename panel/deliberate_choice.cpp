// SPDX-License-Identifier: MIT
// A closed pop-up chooses nothing by the wheel or the keys: the wheel is ignored, keys open it.
#include "panel/deliberate_choice.h"

#include <QComboBox>
#include <QKeyEvent>

namespace deckhand {

void DeliberateChoice::install(QComboBox* popup) {
    popup->installEventFilter(new DeliberateChoice(popup));
}

bool DeliberateChoice::eventFilter(QObject* watched, QEvent* event) {
    auto* popup = qobject_cast<QComboBox*>(watched);
    if (!popup) return false;
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() != QEvent::KeyPress) return false;

    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (key->modifiers() & Qt::AltModifier) return false; // Alt+Down opens the list
        popup->showPopup();
        return true;
    default: break;
    }
    // Type-ahead: a printable key (but space, which opens the list itself).
    const QString text = key->text();
    if ((plain || key->modifiers() == Qt::ShiftModifier) && text.size() == 1 &&
        text.at(0).isPrint() && !text.at(0).isSpace()) {
        popup->showPopup();
        return true;
    }
    return false;
}

} // namespace deckhand

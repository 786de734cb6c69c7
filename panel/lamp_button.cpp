// SPDX-License-Identifier: MIT
// A transport button drawn as a lamp that only the controller lights.
#include "panel/lamp_button.h"

namespace deckhand {

LampButton::LampButton(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
}

void LampButton::showStateAsLamp() {
    // Only the on state is styled, so an unlit lamp stays an ordinary button.
    setStyleSheet(
        QStringLiteral("QPushButton:checked {"
                       "  background-color: #35d45a; color: #0b2a12;"
                       "  border: 1px solid #1d8a36; border-radius: 4px;"
                       "  padding: 5px 12px; font-weight: bold;"
                       "}"
                       "QPushButton:checked:disabled {"
                       "  background-color: #9fd9ad; color: #3a5a42; border-color: #7fb38c;"
                       "}"));
}

} // namespace deckhand

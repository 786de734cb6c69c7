// SPDX-License-Identifier: MIT
// A transport button whose checked state is a lamp: only the controller turns
// it on or off, a click merely sends the button's command.
#pragma once

#include <QPushButton>

namespace deckhand {

class LampButton : public QPushButton {
    Q_OBJECT

public:
    explicit LampButton(QWidget* parent = nullptr);

    // Draw the on state as a lit lamp instead of a pressed-in button.
    void showStateAsLamp();

protected:
    // The deck's status decides the state, not the click.
    void nextCheckState() override {}
};

} // namespace deckhand

// SPDX-License-Identifier: MIT
// A closed pop-up steps through its items on the mouse wheel, the arrow keys
// and type-ahead, and reports every step as the operator's choice. Here a
// choice acts at once (one step in the command list can be Record or Eject,
// one in the port list closes the line), so on a closed pop-up the wheel does
// nothing and those keys open the list instead: only a pick from the open
// list is a choice.
#pragma once

#include <QObject>

class QComboBox;

namespace deckhand {

class DeliberateChoice : public QObject {
    Q_OBJECT

public:
    // Watches `popup`; the filter belongs to it.
    static void install(QComboBox* popup);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace deckhand

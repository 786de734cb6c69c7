// SPDX-License-Identifier: MIT
// The deck's status bits: every named bit of status bytes 0..9 as a small
// label, lit while the last status reply had it set.
#pragma once

#include "app/exchange_observer.h"

#include <QWidget>

#include <array>

class QLabel;

namespace deckhand {

class BitLamp;

class StatusBitsView final : public QWidget, public ExchangeObserver {
    Q_OBJECT

public:
    explicit StatusBitsView(QWidget* parent = nullptr);

    // Takes the bits of a status reply; other exchanges change nothing.
    void exchanged(const ExchangeRecord& record) override;
    // Sets the bits of status bytes from `start` on.
    void showStatus(int start, const uint8_t* bytes, int count);
    // Every bit clear again, as when the line has closed and the status it
    // showed is no longer the deck's.
    void clear();

    // The label of a named bit, or nullptr for a bit without a name.
    QLabel* bitLabel(int byte, int bit) const;
    bool isLit(int byte, int bit) const;

private:
    void paintBit(int byte, int bit);

    std::array<std::array<BitLamp*, 8>, 10> m_labels{};
    std::array<uint8_t, 10> m_bytes{};
};

} // namespace deckhand

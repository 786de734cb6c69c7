// SPDX-License-Identifier: MIT
// The status bits' grid, one row per status byte.
#include "panel/status_bits_view.h"

#include "protocol/bit_names.h"
#include "protocol/decode.h"

#include <QGridLayout>
#include <QLabel>

namespace deckhand {

namespace {

// The bits an operator must not miss: the deck will not obey, or has no tape.
bool isAlarm(int byte, int bit) {
    return (byte == 0 && bit == 0) || (byte == 0 && bit == 5);
}

} // namespace

StatusBitsView::StatusBitsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusBitsView"));
    setAccessibleName(tr("Deck status bits"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    for (int byte = 0; byte < kNamedStatusBytes; ++byte) {
        auto* rowTitle = new QLabel(tr("Byte %1").arg(byte), this);
        grid->addWidget(rowTitle, byte, 0);
        // Bit 7 first, as the descriptions draw a byte.
        for (int bit = 7; bit >= 0; --bit) {
            const std::string_view name = knownStatusBitName(byte, bit);
            if (name.empty()) continue;
            auto* label =
                new QLabel(QString::fromLatin1(name.data(), qsizetype(name.size())), this);
            label->setObjectName(QStringLiteral("statusBit_%1_%2").arg(byte).arg(bit));
            label->setAlignment(Qt::AlignCenter);
            label->setMargin(2);
            label->setAccessibleName(label->text());
            m_labels[static_cast<size_t>(byte)][static_cast<size_t>(bit)] = label;
            grid->addWidget(label, byte, 8 - bit);
            paintBit(byte, bit);
        }
    }
}

QLabel* StatusBitsView::bitLabel(int byte, int bit) const {
    if (byte < 0 || byte >= kNamedStatusBytes || bit < 0 || bit > 7) return nullptr;
    return m_labels[static_cast<size_t>(byte)][static_cast<size_t>(bit)];
}

bool StatusBitsView::isLit(int byte, int bit) const {
    if (byte < 0 || byte >= kNamedStatusBytes || bit < 0 || bit > 7) return false;
    return (m_bytes[static_cast<size_t>(byte)] & (1U << bit)) != 0;
}

void StatusBitsView::exchanged(const ExchangeRecord& record) {
    if (record.outcome != "reply") return;
    const auto status = decodeStatus(record.reply, record.sent);
    if (!status || classifyReply(record.reply) != ReplyKind::StatusData) return;
    showStatus(status->start, status->bytes.data(), status->count);
}

void StatusBitsView::showStatus(int start, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        const int byte = start + i;
        if (byte < 0 || byte >= kNamedStatusBytes) continue;
        if (m_bytes[static_cast<size_t>(byte)] == bytes[i]) continue;
        m_bytes[static_cast<size_t>(byte)] = bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            paintBit(byte, bit);
    }
}

void StatusBitsView::paintBit(int byte, int bit) {
    QLabel* label = bitLabel(byte, bit);
    if (label == nullptr) return;
    const bool on = isLit(byte, bit);
    QString style;
    if (on && isAlarm(byte, bit))
        style = QStringLiteral("QLabel { background-color: #c62828; color: white; font-weight: "
                               "bold; border-radius: 3px; }");
    else if (on)
        style = QStringLiteral("QLabel { background-color: #2e7d32; color: white; "
                               "border-radius: 3px; }");
    else
        style = QStringLiteral("QLabel { color: palette(mid); border: 1px solid palette(mid); "
                               "border-radius: 3px; }");
    label->setStyleSheet(style);
    label->setAccessibleDescription(on ? tr("set") : tr("clear"));
}

} // namespace deckhand

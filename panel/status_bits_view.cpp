// SPDX-License-Identifier: MIT
// The status bits' grid, one row per status byte.
#include "panel/status_bits_view.h"

#include "protocol/bit_names.h"
#include "protocol/decode.h"
#include "protocol/reply_reading.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include <string_view>

namespace deckhand {

namespace {

// The bits an operator must not miss: the deck will not obey, or has no tape.
bool isAlarm(int byte, int bit) {
    return (byte == 0 && bit == 0) || (byte == 0 && bit == 5);
}

const QColor kAlarmFill(0xc6, 0x28, 0x28);
const QColor kSetFill(0x2e, 0x7d, 0x32);
constexpr qreal kCornerRadius = 3.0;

// The grid's own texts: a long name shortened so that the ten bytes fit a
// 1280-pixel-wide window; the full name is the lamp's tooltip and its
// accessible name.
struct ShortName {
    std::string_view name;
    const char* text;
};
constexpr ShortName kShortNames[] = {
    {"HARD ERROR", "HARD ERR"},   {"SERVO REF MISSING", "REF MISS"},
    {"CASSETTE OUT", "TAPE OUT"}, {"TENSION RELEASE", "TENS REL"},
    {"DIRECTION", "DIR"},         {"SERVO LOCK", "SRV LOCK"},
    {"IN DATA SET", "IN SET"},    {"OUT DATA SET", "OUT SET"},
    {"AUTO MODE", "AUTO"},        {"AUTO EDIT", "AUTO EDT"},
    {"FULL EE ON", "FULL EE"},    {"SELECT EE ON", "SEL EE"},
    {"REC INHIBIT", "REC INH"},   {"FUNCTION ABORT", "ABORT"},
};

QString shortName(std::string_view name) {
    for (const ShortName& entry : kShortNames)
        if (entry.name == name) return QString::fromLatin1(entry.text);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The widest text a lamp shows, for columns of one width.
QString widestShortName(const QFontMetrics& metrics) {
    QString widest;
    for (int byte = 0; byte < kNamedStatusBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const std::string_view name = knownStatusBitName(byte, bit);
            if (name.empty()) continue;
            const QString text = shortName(name);
            if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
        }
    return widest;
}

// A bit without a name: a faint dotted box holding its place in the grid.
class BitPlaceholder final : public QWidget {
public:
    BitPlaceholder(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor faint = palette().color(QPalette::Mid);
        faint.setAlpha(160);
        painter.setPen(QPen(faint, 1.0, Qt::DotLine));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QSize m_size;
};

} // namespace

// One bit: white on red and bold for an alarm that is set, white on green
// for another bit that is set, grey in a grey outline while clear. Painted
// here with the palette rather than through a style sheet of its own, which
// for eighty labels cost most of the window's start-up and memory beyond the
// bare minimum.
class BitLamp final : public QLabel {
public:
    enum class Look { Clear, Set, Alarm };

    BitLamp(const QString& text, QWidget* parent) : QLabel(text, parent) {
        // The outline's pixel, then the text's margin, whatever the look, so
        // that lighting a bit never moves the grid.
        setContentsMargins(1, 1, 1, 1);
        setMargin(1);
        setAlignment(Qt::AlignCenter);
        // Clear reads in the palette's mid tone.
        setForegroundRole(QPalette::Mid);
    }

    Look look() const { return m_look; }

    void showLook(Look look) {
        if (look == m_look) return;
        m_look = look;
        // Clear reads in the palette's mid tone, set in white.
        if (look == Look::Clear) {
            setForegroundRole(QPalette::Mid);
        } else {
            if (palette().color(QPalette::BrightText) != Qt::white) {
                QPalette lit = palette();
                lit.setColor(QPalette::BrightText, Qt::white);
                setPalette(lit);
            }
            setForegroundRole(QPalette::BrightText);
        }
        if (font().bold() != (look == Look::Alarm)) {
            QFont bold = font();
            bold.setBold(look == Look::Alarm);
            setFont(bold);
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Half a pixel in, so that the one-pixel outline falls on whole pixels.
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            if (m_look == Look::Clear) {
                painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
                painter.setBrush(Qt::NoBrush);
            } else {
                const QColor fill = m_look == Look::Alarm ? kAlarmFill : kSetFill;
                painter.setPen(QPen(fill, 1.0));
                painter.setBrush(fill);
            }
            painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
        }
        QLabel::paintEvent(event);
    }

private:
    Look m_look = Look::Clear;
};

StatusBitsView::StatusBitsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusBitsView"));
    setAccessibleName(tr("Deck status bits"));
    // Small type, so that every byte fits without scrolling on a laptop screen.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    const QFontMetrics metrics(small);
    // Room for the widest short name in bold, with the lamp's outline and margin.
    QFont bold = small;
    bold.setBold(true);
    const QSize cell(QFontMetrics(bold).horizontalAdvance(widestShortName(metrics)) + 10,
                     metrics.height() + 4);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(1);
    const QString clear = tr("clear");
    for (int byte = 0; byte < kNamedStatusBytes; ++byte) {
        auto* rowTitle = new QLabel(tr("Byte %1").arg(byte), this);
        rowTitle->setFont(small);
        rowTitle->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(rowTitle, byte, 0);
        // Bit 7 first, as the descriptions draw a byte.
        for (int bit = 7; bit >= 0; --bit) {
            const std::string_view name = knownStatusBitName(byte, bit);
            if (name.empty()) {
                auto* hole = new BitPlaceholder(cell, this);
                hole->setToolTip(tr("Byte %1, bit %2: not named").arg(byte).arg(bit));
                grid->addWidget(hole, byte, 8 - bit);
                continue;
            }
            const QString full = QString::fromLatin1(name.data(), qsizetype(name.size()));
            auto* label = new BitLamp(shortName(name), this);
            label->setFont(small);
            label->setMinimumSize(cell);
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            label->setObjectName(QStringLiteral("statusBit_%1_%2").arg(byte).arg(bit));
            label->setAccessibleName(full);
            label->setToolTip(tr("%1 (byte %2, bit %3)").arg(full).arg(byte).arg(bit));
            label->setAccessibleDescription(clear);
            m_labels[static_cast<size_t>(byte)][static_cast<size_t>(bit)] = label;
            grid->addWidget(label, byte, 8 - bit);
        }
    }
    // Extra room goes below and to the right of the grid, never into the lamps.
    grid->setRowStretch(kNamedStatusBytes, 1);
    grid->setColumnStretch(9, 1);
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
    if (record.outcome != Outcome::Reply) return;
    const ReplyReading reading = readReply(record.sent, record.reply, true);
    const auto* status = std::get_if<StatusReport>(&reading.report);
    if (status == nullptr || reading.shape != ReplyKind::StatusData) return;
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

void StatusBitsView::clear() {
    const uint8_t none[kNamedStatusBytes] = {};
    showStatus(0, none, kNamedStatusBytes);
}

void StatusBitsView::paintBit(int byte, int bit) {
    BitLamp* label = m_labels[static_cast<size_t>(byte)][static_cast<size_t>(bit)];
    if (label == nullptr) return;
    const bool on = isLit(byte, bit);
    label->showLook(!on                  ? BitLamp::Look::Clear
                    : isAlarm(byte, bit) ? BitLamp::Look::Alarm
                                         : BitLamp::Look::Set);
    label->setAccessibleDescription(on ? tr("set") : tr("clear"));
}

} // namespace deckhand

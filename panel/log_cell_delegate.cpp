// SPDX-License-Identifier: MIT
// Paints the log's cells as the style does, each text shaped once and kept.
#include "panel/log_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>
#include <QtMath>

namespace deckhand {
namespace {

// Enough for every distinct text of many screens of rows; past it the kept
// texts start again from none.
constexpr qsizetype kKeptTexts = 4096;

// A cell laid out as the log's are: text alone, on one line, left to right,
// at the left and in the middle, the whole cell its text's place, and not
// the current cell of a view with the keyboard focus.
bool plainCell(const QStyleOptionViewItem& option) {
    constexpr auto kOthers = QStyleOptionViewItem::WrapText |
                             QStyleOptionViewItem::HasCheckIndicator |
                             QStyleOptionViewItem::HasDecoration;
    return !option.text.isEmpty() && !(option.features & kOthers) &&
           option.direction == Qt::LeftToRight &&
           option.displayAlignment == (Qt::AlignLeft | Qt::AlignVCenter) &&
           option.showDecorationSelected &&
           // The focus frame is drawn over the text.
           !(option.state & (QStyle::State_Editing | QStyle::State_HasFocus));
}

} // namespace

const QStaticText& LogCellDelegate::shaped(const QString& text, const QFont& font) const {
    if (font != m_font || m_texts.size() >= kKeptTexts) {
        m_texts.clear();
        m_font = font;
    }
    auto kept = m_texts.find(text);
    if (kept == m_texts.end()) {
        QStaticText fresh(text);
        fresh.setTextFormat(Qt::PlainText);
        QTextOption layout;
        layout.setWrapMode(QTextOption::ManualWrap);
        fresh.setTextOption(layout);
        fresh.prepare(QTransform(), font);
        kept = m_texts.insert(text, fresh);
    }
    return *kept;
}

void LogCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    if (!plainCell(cell)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect place = cell.rect.adjusted(margin, 0, -margin, 0);
    const QStaticText& text = shaped(cell.text, cell.font);
    if (text.size().width() > place.width()) {
        // Elided: the style's own way.
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }

    // The background, the selection and the focus, as the style draws them.
    QStyleOptionViewItem bare = cell;
    bare.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);

    // The text where the style puts a line that fits: at the left of its
    // place, the line's height centred in it.
    QPalette::ColorGroup group =
        (cell.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && (cell.state & QStyle::State_Active) == 0)
        group = QPalette::Inactive;
    const QPalette::ColorRole role =
        (cell.state & QStyle::State_Selected) != 0 ? QPalette::HighlightedText : QPalette::Text;
    const QFontMetricsF metrics(cell.font);
    const int height = qCeil(metrics.ascent() + metrics.descent());
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, cell.displayAlignment,
                                           QSize(place.width(), height), place);
    painter->save();
    painter->setClipRect(cell.rect);
    painter->setPen(cell.palette.color(group, role));
    painter->setFont(cell.font);
    painter->drawStaticText(line.topLeft(), text);
    painter->restore();
}

} // namespace deckhand

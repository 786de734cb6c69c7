// SPDX-License-Identifier: MIT
// Paints the log's cells as the style does, each text shaped once and kept.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace deckhand {

// The log repaints every row in view with each batch of rows, and the
// style lays a cell's text out three times to paint it (its size, whether it
// must be elided, the drawing). A log's words repeat from row to row (origin,
// command, bytes sent, outcome, round trip), so this shapes each text once and
// keeps it. The cell's background, selection and focus are the style's; a
// text that does not fit, or a cell laid out any other way than the log's
// plain left-aligned one, is left to the style entirely, so every pixel is
// what the style would paint.
class LogCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // How many texts are kept (bounded; for tests).
    qsizetype keptTexts() const { return m_texts.size(); }

private:
    const QStaticText& shaped(const QString& text, const QFont& font) const;

    mutable QHash<QString, QStaticText> m_texts;
    mutable QFont m_font;
};

} // namespace deckhand

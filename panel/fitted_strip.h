// SPDX-License-Identifier: MIT
// A word-wrapped label whose new text lays out only itself.
#pragma once

#include <QWidget>

class QLabel;

namespace deckhand {

// Holds a word-wrapped label as tall as its text needs at the strip's width.
// A label in a layout has the whole layout done again with each new text (its
// height may follow the text), which for a strip updated several times a
// second lays out the dock and the window around it each time. Here a new text
// measures only the label; the layout around is asked again only when the
// height the text needs has changed.
class FittedStrip final : public QWidget {
public:
    FittedStrip(QLabel* label, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QLabel* m_label;
};

} // namespace deckhand

// SPDX-License-Identifier: MIT
// The window's status bar: its message shown in a label of its own, so that
// screen readers (and tests reading the window) find the text.
#pragma once

#include <QStatusBar>

class QLabel;

namespace deckhand {

class StatusLine final : public QStatusBar {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The label showing the current message ("lineStatus").
    QLabel* messageLabel() const { return m_message; }

protected:
    // The bar as QStatusBar draws it, less the message, which the label shows.
    void paintEvent(QPaintEvent* event) override;

private:
    void showText(const QString& text);

    QLabel* m_message = nullptr;
};

} // namespace deckhand

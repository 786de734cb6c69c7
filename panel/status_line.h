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
    // The poll period in use, at the bar's right end while polling; empty
    // hides it. Its label ("pollPeriod") is made the first time.
    void showPollPeriod(const QString& text);
    QLabel* pollPeriodLabel() const { return m_pollPeriod; }

protected:
    // The bar as QStatusBar draws it, less the message, which the label shows.
    void paintEvent(QPaintEvent* event) override;

private:
    void showText(const QString& text);

    QLabel* m_message = nullptr;
    QLabel* m_pollPeriod = nullptr;
};

} // namespace deckhand
